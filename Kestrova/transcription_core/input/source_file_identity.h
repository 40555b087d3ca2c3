// Which file a transcription source is: its device and inode, the identity the queue records.
#pragma once

#include "kestrova_base/files/file_identity.h"

namespace kestrova::transcription {

using MediaFileIdentity = base::FileIdentity;

} // namespace kestrova::transcription
