// The one entry point of the repair backend: a factory that hands out a new
// object for each of the six repair interfaces.
#pragma once

#include <memory>

#include "CommonTypes.h"

namespace data_repair {

std::unique_ptr<IFileRepairFactory> CreateFileRepairFactory();

} // namespace data_repair
