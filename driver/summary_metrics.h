// "/prom <file>": the run's metrics in the Prometheus text exposition format
// (version 0.0.4), for node_exporter's textfile collector, written at the end
// from what the run summary noted. Every series carries the drive's labels
// (serial, vendor, product, device_node), so files of several drives do not
// collide in one collector.
#pragma once

#include <string>

#include "driver/summary.h"
#include "driver/summary_records.h"

namespace zv::driver::summary {

// The whole exposition: a family's # HELP and # TYPE lines before its
// samples, a family only where it has a sample.
std::string metrics_text(const SummaryState& state, Outcome outcome, int exit_status);

// Writes it to its file target (frontend/output/file_target.h: a regular file
// through a temporary file beside it and a rename, so a collector never reads
// half of it); 0, or -1 after a message on the error console.
int write_metrics_file(const SummaryState& state, Outcome outcome, int exit_status);

}  // namespace zv::driver::summary
