#include "Threshold.h"
