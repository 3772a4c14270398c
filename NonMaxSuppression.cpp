#include "NonMaxSuppression.h"
