#include "common/error.hpp"

namespace sc2v {

const std::string_view system_error_label = "Windows error";

}  // namespace sc2v
