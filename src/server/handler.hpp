#pragma once
// Route handlers as plain functions. A handler names what it needs as its parameters, and
// bind_handler reads each from the request, in parameter order, before calling it:
//
//   ServerState&          the shared state
//   const Actor&          the signed-in caller the session guard placed in the request
//   const HttpRequest&    the request itself (cookies, peer address)
//   std::int64_t          the route's :name path value, as an integer (400 when it isn't one)
//   std::string           the route's :name path value, as text
//   a query record        the query string (request_reader.hpp; 400 when it doesn't fit)
//   a body record         the JSON body (400, 415 or 422 when it doesn't fit)
//
// It answers Result<T>: an Error goes out through error_response; a value as 200 with its
// JSON (Json, or any record with to_json), an HttpResponse as it is, void as an empty 200.
//
//   Result<Json> post_floor_tables_by_id_move(ServerState&, const Actor&, std::int64_t id,
//                                             const MoveTableInput& input);
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

// What travels with one request from the router through the guards to the handler.
struct RequestContext {
    const HttpRequest& request;
    std::optional<Actor> actor;                  // placed by session_guard
    std::vector<std::string_view> path_values;  // the route's :name segments, as sent
};

using BoundHandler = std::function<HttpResponse(ServerState&, RequestContext&)>;

namespace handler_detail {

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

template <class R>
HttpResponse to_response(R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (is_result<T>) {
        if (!r) return error_response(std::move(r.error()));
        if constexpr (std::is_void_v<typename T::value_type>) return empty_response(200);
        else return to_response(std::move(*r));
    } else if constexpr (std::is_same_v<T, HttpResponse>) {
        return std::forward<R>(r);
    } else {
        return json_response(200, Json(std::forward<R>(r)));
    }
}

template <class... T>
struct Types {};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Params = Types<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class T>
inline constexpr bool always_false = false;

// Reads the next parameter, then the rest, then calls; the first refusal answers.
template <std::size_t PathIndex, class Fn, class... Done>
HttpResponse call(Fn& fn, ServerState&, RequestContext&, Types<>, Done&&... done) {
    return to_response(fn(std::forward<Done>(done)...));
}

template <std::size_t PathIndex, class Fn, class Next, class... Rest, class... Done>
HttpResponse call(Fn& fn, ServerState& state, RequestContext& ctx, Types<Next, Rest...>, Done&&... done) {
    using P = std::remove_cvref_t<Next>;
    constexpr Types<Rest...> rest{};
    if constexpr (std::is_same_v<P, ServerState>) {
        return call<PathIndex>(fn, state, ctx, rest, std::forward<Done>(done)..., state);
    } else if constexpr (std::is_same_v<P, Actor>) {
        if (!ctx.actor) return error_response(Error::internal("a handler that needs an Actor was reached without a session"));
        return call<PathIndex>(fn, state, ctx, rest, std::forward<Done>(done)..., *ctx.actor);
    } else if constexpr (std::is_same_v<P, HttpRequest>) {
        return call<PathIndex>(fn, state, ctx, rest, std::forward<Done>(done)..., ctx.request);
    } else if constexpr (std::is_same_v<P, std::int64_t> || std::is_same_v<P, std::string>) {
        if (PathIndex >= ctx.path_values.size()) return error_response(Error::internal("the route has no such path value"));
        auto value = read_path_value<P>(ctx.path_values[PathIndex]);
        if (!value) return value.error().response();
        return call<PathIndex + 1>(fn, state, ctx, rest, std::forward<Done>(done)..., std::move(*value));
    } else if constexpr (QueryRecord<P>) {
        auto query = read_query<P>(ctx.request.query);
        if (!query) return query.error().response();
        return call<PathIndex>(fn, state, ctx, rest, std::forward<Done>(done)..., std::move(*query));
    } else if constexpr (BodyRecord<P>) {
        auto body = read_json_body<P>(ctx.request);
        if (!body) return body.error().response();
        return call<PathIndex>(fn, state, ctx, rest, std::forward<Done>(done)..., std::move(*body));
    } else {
        static_assert(always_false<P>, "a handler parameter that no part of the request gives");
    }
}

}  // namespace handler_detail

// Wraps a handler function (or any callable) so the router can call it.
template <class Fn>
BoundHandler bind_handler(Fn fn) {
    using Sig = handler_detail::Signature<std::remove_pointer_t<Fn>>;
    return [fn = std::move(fn)](ServerState& state, RequestContext& ctx) mutable {
        return handler_detail::call<0>(fn, state, ctx, typename Sig::Params{});
    };
}

// The handlers that exist, by their route-table names. A route whose handler is not here
// answers 501.
class HandlerRegistry {
public:
    template <class Fn>
    void add(std::string_view name, Fn fn) {
        add_bound(name, bind_handler(std::move(fn)));
    }
    void add_bound(std::string_view name, BoundHandler handler) { handlers_[std::string(name)] = std::move(handler); }
    const BoundHandler* find(std::string_view name) const {
        auto it = handlers_.find(name);
        return it == handlers_.end() ? nullptr : &it->second;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, h] : handlers_) out.push_back(name);
        return out;
    }

private:
    std::map<std::string, BoundHandler, std::less<>> handlers_;
};

}  // namespace tapfold::server
