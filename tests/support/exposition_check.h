// The Prometheus text exposition format (version 0.0.4) as its published
// grammar has it, for checking a metrics file where promtool is not
// installed: metric and label names, label value escapes (\\, \", \n), a
// value a float parser takes, # HELP and # TYPE before a family's samples,
// one TYPE per family, a family's samples together, no series twice.
#pragma once

#include <string>

namespace zv::test {

// "" when text follows the grammar, else one line per fault ("line N: ...").
std::string exposition_errors(const std::string& text);

}  // namespace zv::test
