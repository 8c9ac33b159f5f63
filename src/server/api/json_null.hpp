#pragma once
#include <optional>

#include "server/http.hpp"

namespace tapfold::server::api {

// An absent optional field is written as JSON null.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace tapfold::server::api
