// Interface of the BME68x driver for C++ (C++11 and later): the records,
// hooks, constants and operations of bme68x.h, where the contract and the
// order of calls for one reading are written down, with the std:: names of
// the fixed-width integers they use.
#pragma once

#include <cstdint>

#include "bme68x.h"
