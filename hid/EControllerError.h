// The exception class of the HID layer. Raised only when a device or a read
// thread is constructed in a way that is refused or fails; every other
// failure is reported through results and last-error codes.
#pragma once

#include <stdexcept>

class EControllerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
