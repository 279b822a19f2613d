// Reading the registry's described listing page by page, each entry handed on as it is read,
// so that a listing of any length is never held whole as one value per name.
#pragma once

#include <functional>

#include "quenda/service_manager.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace mardle {

// One entry as read: valid only during the call it is handed to. descriptor is empty unless
// descriptor_status is kOk.
struct ListedEntry {
  const quenda::String16& name;
  quenda::status_t descriptor_status;
  const quenda::String16& descriptor;
};

using ListedEntryVisitor = std::function<void(const ListedEntry&)>;

// Hands every entry of registry's listing to visit, in the registry's order: kOk when the
// listing was read to its end; kUnknownTransaction from a registry that keeps no descriptors
// (nothing was handed on); else the registry's failure, after the entries of the pages read
// before it. A registry that is no object of its own (asBinder() null) is asked through
// IServiceManager::fetchServiceListing.
quenda::status_t readListing(quenda::IServiceManager& registry, const ListedEntryVisitor& visit);

}  // namespace mardle
