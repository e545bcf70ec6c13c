#include "platform/posix/errnomap.h"

#include "platform/win32api.h"

#include <cerrno>
#include <cstring>

namespace kplat {

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    // A device that went away: hidraw gives ENODEV on write/ioctl/open, a
    // socket peer that closed gives EPIPE/ECONNRESET.
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ECONNRESET:
    case ESHUTDOWN:
        return ERROR_DEVICE_NOT_CONNECTED;
    case EIO:
        return ERROR_GEN_FAILURE;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EINVAL:
    case EMSGSIZE:
        return ERROR_INVALID_PARAMETER;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOTTY:
    case EOPNOTSUPP:
    case ENOSYS:
        return ERROR_NOT_SUPPORTED;
    case EAGAIN:
        return ERROR_IO_PENDING;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
        return ERROR_BUSY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EFAULT:
        return ERROR_NOACCESS;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

namespace {

// strerror_r comes in two forms: the XSI one fills the buffer and returns an
// int, the GNU one returns the text (which may or may not be the buffer).
[[maybe_unused]] const char* ErrorText(int, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}

} // namespace

std::string ErrnoText(int err) {
    char buffer[128] = "";
    const char* text = ErrorText(strerror_r(err, buffer, sizeof buffer), buffer);
    return "errno " + std::to_string(err) + " (" + (text && *text ? text : "?") + ")";
}

} // namespace kplat
