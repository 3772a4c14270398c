#include "SobelOperator.h"
