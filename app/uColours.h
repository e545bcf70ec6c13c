// The windows' rule for readable text on a coloured cell: the report's own
// (qualify/pdf/QualifyColours.h), so that the grid reads alike on screen
// and on paper.
#pragma once

#include "qualify/pdf/QualifyColours.h"
