#include "native/gs/present/presenter.h"

namespace present {

bool Init(host::Window&, std::string* error) {
    if (error)
        *error = "the presenter is not available in this build yet";
    return false;
}

} // namespace present
