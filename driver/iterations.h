#pragma once

namespace zv::driver {

class Run;

int run_test_iterations(Run& run);

}  // namespace zv::driver
