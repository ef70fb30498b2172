// One basket item as the disk holds it now, as the cleanup side names it: the back end reads
// it, once for every caller (see tallowbee/backend/item_identity.h).
#pragma once

#include "tallowbee/backend/item_identity.h"

namespace tallowbee::cleanup {

using backend::hex_string_of_bytes;
using backend::identity_error_from_hresult;
using backend::identity_error_from_io;
using backend::ItemIdentity;
using backend::ItemIdentityError;
using backend::read_item_identity;
using backend::revalidation_error_text;

}  // namespace tallowbee::cleanup
