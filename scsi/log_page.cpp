/*
 * Checks a LOG SENSE reply's header in the constructor and sets the bounds that next uses to step
 * through the parameters. The constructor fixes end_ and cut_ once. for_each then calls next at
 * each parameter start and advances by 4 plus the parameter length.
 */
#include "scsi/log_page.h"

#include <cstdio>

namespace zv::scsi {

namespace {

std::uint32_t be16(const std::uint8_t* place) { return (std::uint32_t{place[0]} << 8) | place[1]; }

}  // namespace

LogPageView::LogPageView(std::uint8_t page, const std::uint8_t* data, std::uint32_t moved, std::uint32_t allocation)
    : data_(data) {
    char text[96];
    if (moved < HEADER_SIZE) {
        std::snprintf(text, sizeof text, "%u of the 4 page header bytes arrived", static_cast<unsigned>(moved));
        failure_ = text;
        return;
    }
    if ((data[0] & 0x3F) != page) {
        std::snprintf(text, sizeof text, "LOG SENSE returned page %02Xh", static_cast<unsigned>(data[0] & 0x3F));
        failure_ = text;
        state_ = State::other_page;
        return;
    }
    const std::uint32_t length = be16(data + 2);
    // A page longer than what arrived is accepted only when the reply filled the allocation. With
    // allocation 64, moved 64 and page length 100, end_ becomes 64 and the page is cut. With moved
    // 40 it is malformed, and end_ is reset to 0 so for_each visits nothing.
    end_ = HEADER_SIZE + length;
    if (end_ > moved) {
        if (moved < allocation) {
            std::snprintf(text, sizeof text, "page length %u, but %u bytes followed the header",
                          static_cast<unsigned>(length), static_cast<unsigned>(moved - HEADER_SIZE));
            failure_ = text;
            end_ = 0;
            return;
        }
        end_ = moved;
        cut_ = true;
    }
    state_ = State::read;
}

LogPageView::Step LogPageView::next(std::uint32_t place, LogParameterView& parameter, std::string& failure) const {
    char text[96];
    // for_each calls this only with place below end_, so the unsigned difference cannot wrap; in a
    // cut page, a partial last header or value simply ends the walk.
    if (end_ - place < 4) {
        if (cut_) return Step::done;
        std::snprintf(text, sizeof text, "parameter header at byte %u runs past the page end (byte %u)",
                      static_cast<unsigned>(place), static_cast<unsigned>(end_));
        failure = text;
        return Step::broken;
    }
    parameter.code = be16(data_ + place);
    parameter.control = data_[place + 2];
    parameter.length = data_[place + 3];
    if (parameter.length > end_ - place - 4) {
        if (cut_) return Step::done;
        std::snprintf(text, sizeof text, "parameter %04Xh at byte %u runs past the page end (byte %u)", parameter.code,
                      static_cast<unsigned>(place), static_cast<unsigned>(end_));
        failure = text;
        return Step::broken;
    }
    parameter.value = data_ + place + 4;
    return Step::parameter;
}

}  // namespace zv::scsi
