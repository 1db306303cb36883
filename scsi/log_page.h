// One log page as LOG SENSE brought it back: the header checked against the
// page asked for and the bytes that arrived, then the parameters one by one.
// Nothing is read past the bytes that arrived or past the page length.
#pragma once

#include <cstdint>
#include <string>

namespace zv::scsi {

struct LogParameterView {
    unsigned code = 0;
    std::uint8_t control = 0;  // byte 2 of the parameter header
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
};

class LogPageView {
public:
    enum class State : std::uint8_t {
        read,
        malformed,   // the header or the length does not add up; failure() says how
        other_page,  // the drive answered with another page
    };
    static constexpr std::uint32_t HEADER_SIZE = 4;

    // data and moved: what arrived of a LOG SENSE with the allocation
    // length given. A page longer than the bytes moved is malformed, unless
    // it filled the allocation: then the drive cut it there, and the
    // parameters that arrived whole are all there is.
    LogPageView(std::uint8_t page, const std::uint8_t* data, std::uint32_t moved, std::uint32_t allocation);

    State state() const { return state_; }
    const std::string& failure() const { return failure_; }
    std::uint32_t end() const { return end_; }
    const std::uint8_t* data() const { return data_; }

    // Calls visit(parameter) for each parameter in order; visit returns false
    // to stop (with its own failure). False, with failure set, when a
    // parameter runs past the page end of a page that was not cut.
    template <typename Visit>
    bool for_each(std::string& failure, Visit visit) const {
        std::uint32_t place = HEADER_SIZE;
        LogParameterView parameter;
        while (place < end_) {
            const Step step = next(place, parameter, failure);
            if (step == Step::done) return true;
            if (step == Step::broken) return false;
            if (!visit(parameter)) return false;
            place += 4 + parameter.length;
        }
        return true;
    }

private:
    enum class Step : std::uint8_t { parameter, done, broken };
    Step next(std::uint32_t place, LogParameterView& parameter, std::string& failure) const;

    const std::uint8_t* data_ = nullptr;
    std::uint32_t end_ = 0;
    bool cut_ = false;
    State state_ = State::malformed;
    std::string failure_;
};

}  // namespace zv::scsi
