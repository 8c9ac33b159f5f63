#pragma once
// Stock locations (the store room, each bar, the kitchen) and the suppliers who deliver. Neither
// is ever deleted: one that is no longer used is switched off.
#include <cstdint>
#include <string>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct LocationInput {
    std::string name;
    std::string kind;  // STORE, BAR, KITCHEN or OTHER, exactly
    bool active = true;
    static constexpr std::string_view record_name = "LocationInput";
    static constexpr auto fields = std::tuple{
        field("name", &LocationInput::name),
        field("kind", &LocationInput::kind),
        field("active", &LocationInput::active, or_default),
    };
};

struct SupplierInput {
    std::string name;
    std::string phone;
    bool active = true;
    static constexpr std::string_view record_name = "SupplierInput";
    static constexpr auto fields = std::tuple{
        field("name", &SupplierInput::name),
        field("phone", &SupplierInput::phone, or_default),
        field("active", &SupplierInput::active, or_default),
    };
};

// POST /api/stock/locations answers 201 with no body, PUT 204; a PUT rewrites name, kind and
// the flag together. Each write and its audit row commit together.
Result<HttpResponse> post_stock_locations(ServerState& state, const Actor& actor, const LocationInput& in);
Result<HttpResponse> put_stock_locations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const LocationInput& in);

// POST /api/stock/suppliers answers 201 {"id": new id}, PUT 204.
Result<HttpResponse> post_stock_suppliers(ServerState& state, const Actor& actor, const SupplierInput& in);
Result<HttpResponse> put_stock_suppliers_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const SupplierInput& in);

}  // namespace tapfold::server::api
