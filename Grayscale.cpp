#include "Grayscale.h"
