#include "frontend/settings.h"

namespace zv::frontend {

TestSettings settings;

}  // namespace zv::frontend
