// The "-svg" chart: cycles per pixel of every stage, one bar per implementation.
#pragma once

#include <string>

#include "Results.h"

std::string resultsSvg(const Results* results);
