#include "Structs.h"
