#include "GaussBlur.h"
