/*
 * Joins the fixed header lines with the port, token and body length as given; the body is not
 * added, only its length.
 */
#include "util/http_head.hpp"

namespace korvane {

std::string tool_host_request_head(uint16_t port, std::string_view token, size_t body_length) {
  std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Korvane-Token: ";
  head.append(token);
  head += "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_length) +
          "\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace korvane
