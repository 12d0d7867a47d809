// PLACEHOLDER: late stages (skeleton to minutiae and quality) not yet built; delete when they land.
#include "extract/ext_structure.h"

void _ext_Structure::ARM_EliminateLines() {}
void _ext_Structure::RQDrawLine(int, int, int, int, unsigned char**) {}
void _ext_Structure::RQGetSNode(int, int, _RQSNode*, int, int) {}
int _ext_Structure::RQSNodeType(_RQSNode*) { return -1; }
void _ext_Structure::RepairThreeWayPoints() {}
void _ext_Structure::ARM_ExtractMinutiae(_xM_MAXMAX* store) { store->count = 0; }
void _ext_Structure::FilterMinutiae(_xM_MAXMAX*) { minutiaCount = 0; }
int _ext_Structure::QualityScore() const { return 0; }
