#include "bme68x_internal.hpp"
