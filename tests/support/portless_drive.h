// A drive on no port: what the steps need that only plan, allocate the data
// buffers and fill the pattern, none of which sends a command.
#pragma once

#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/settings.h"

namespace zv::test {

struct PortlessDrive {
    PortlessDrive(frontend::OutputChannels& channels, const frontend::TestSettings& settings)
        : session(nullptr, channels), drive(session, settings) {}

    scsi::Session session;
    tape::Drive drive;
};

}  // namespace zv::test
