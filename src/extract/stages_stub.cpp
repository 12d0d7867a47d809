// PLACEHOLDER: stage bodies not yet built. Each helper removes the stubs of
// the stages it implements (and deletes this file when it is empty).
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
void _ext_Structure::ARM_EliminateLines() {}
void _ext_Structure::RQDrawLine(int, int, int, int, unsigned char**) {}
void _ext_Structure::RQGetSNode(int, int, _RQSNode*, int, int) {}
int _ext_Structure::RQSNodeType(_RQSNode*) { return -1; }
void _ext_Structure::RepairThreeWayPoints() {}
void _ext_Structure::ARM_ExtractMinutiae(_xM_MAXMAX* store) { store->count = 0; }
void _ext_Structure::FilterMinutiae(_xM_MAXMAX*) { minutiaCount = 0; }
int _ext_Structure::QualityScore() const { return 0; }
