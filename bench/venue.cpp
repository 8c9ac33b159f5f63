#include "venue.hpp"

#include <stdexcept>

namespace tapfold::bench {

Venue::Venue() : server({}, 10) {
    const auto res = sign_in_owner();
    if (res.status != 200) throw std::runtime_error("the Owner could not sign in");
    const std::string set = res.header("set-cookie");
    owner_cookie = "Cookie: " + set.substr(0, set.find(';'));
}

test::ClientResponse Venue::get(const std::string& path, std::vector<std::string> headers) const {
    headers.push_back(owner_cookie);
    return test::http_get(server.url(path), std::move(headers));
}

test::ClientResponse Venue::send(const std::string& method, const std::string& path, const std::string& json) const {
    return test::http_json(method, server.url(path), json, {owner_cookie});
}

test::ClientResponse Venue::sign_in_owner() const {
    return test::http_json("POST", server.url("/auth/login"),
                           nlohmann::json{{"userId", 1}, {"pin", TAPFOLD_TEST_OWNER_PIN}}.dump());
}

Venue& venue() {
    static Venue v;
    return v;
}

}  // namespace tapfold::bench
