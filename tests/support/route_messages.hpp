#pragma once
// Checks that each control plane route words its failures with its own messages: an answer that
// does not read opens with the route's parse message, a refused one with its label, and an
// unreachable control plane with its transport message.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "desktop/control_plane/client.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::test {

struct RouteEcho {
  std::string value;
  static constexpr std::string_view record_name = "RouteEcho";
  static constexpr auto fields() { return std::tuple{req("value", &RouteEcho::value)}; }
};

inline void expect_own_route_messages(std::span<const ControlPlaneRoute> routes) {
  auto prefix = [](std::string_view message) { return std::string(message.substr(0, message.find("{}"))); };
  TempHome home;
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  size_t expected_requests = 0;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.label);
    fake.route(std::string(route.method), "/" + std::string(route.path), FakeResponse::text(200, "<not json>"));
    const ControlPlaneCall call{.api_url = fake.base_url(), .route = route};
    if (!route.parse_message.empty()) {
      auto parsed = control_plane_call<RouteEcho>(call);
      EXPECT_TRUE(parsed.error().starts_with(prefix(route.parse_message))) << parsed.error();
      ++expected_requests;
    }
    fake.route(std::string(route.method), "/" + std::string(route.path), FakeResponse::text(404, ""));
    EXPECT_TRUE(control_plane_send(call).error().starts_with(std::string(route.label) + " returned 404 Not Found"));
    ++expected_requests;
  }
  EXPECT_EQ(fake.requests().size(), expected_requests);
  fake.stop();
  for (const auto& route : routes) {
    auto sent = control_plane_send({.api_url = fake.base_url(), .route = route});
    EXPECT_TRUE(sent.error().starts_with(prefix(route.transport_message))) << sent.error();
  }
}

}  // namespace bv::test
