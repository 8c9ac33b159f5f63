#pragma once
#include <optional>
#include <vector>

#include "core/http.hpp"

namespace tapfold::server::api {

// An absent optional field is written as JSON null.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Records written as a JSON array, each by its own to_json.
template <class T>
Json json_list(const std::vector<T>& rows) {
    Json a = Json::array();
    for (const auto& r : rows) a.push_back(to_json(r));
    return a;
}

}  // namespace tapfold::server::api
