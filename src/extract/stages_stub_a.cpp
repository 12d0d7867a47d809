// PLACEHOLDER: early stages (grey image to skeleton) not yet built; delete when they land.
#include "extract/ext_structure.h"

void _ext_Structure::Mean3x3() {}
void _ext_Structure::LocalMean9x9() {}
void _ext_Structure::NormaliseContrast() {}
void _ext_Structure::MakeForegroundMask() {}
void _ext_Structure::ARM_PuttyImage(unsigned char*) {}
void _ext_Structure::ARM_OrientSmoothImage(unsigned char*, unsigned char*) {}
void _ext_Structure::Binarise() {}
void _ext_Structure::OrientedSmoothPass() {}
void _ext_Structure::MajorityFilter() {}
void _ext_Structure::Thin() {}
