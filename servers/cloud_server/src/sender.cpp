/*
 * Decides whom a sender may act for: anyone with admin or trustsAppKey set, otherwise only the
 * user of its own session.
 */
#include "cloud_server/sender.h"

namespace cloud_server {

bool Sender::speaksFor(std::string_view userName) const {
  return admin || trustsAppKey || (user && *user == userName);
}

std::optional<Fault> Sender::actingFor(std::string_view userName) const {
  if (speaksFor(userName)) return std::nullopt;
  // Separates having no session from having someone else's.
  if (!user) return faults::userSessionRequired();
  return faults::anotherUsersData();
}

std::optional<Fault> Sender::actingForAll() const {
  if (admin || trustsAppKey) return std::nullopt;
  return faults::adminKeyRequired();
}

}  // namespace cloud_server
