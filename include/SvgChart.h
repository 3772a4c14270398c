// The "-svg" chart: cycles per pixel of every stage on a logarithmic axis, one
// bar per implementation; in compare mode each speed-up over the scalar row
// with its 95 % interval, coloured by what the interval shows.
#pragma once

#include <string>

#include "Results.h"

std::string resultsSvg(const Results* results);
