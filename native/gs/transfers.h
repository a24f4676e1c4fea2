// GS transfers: image data from the EE into local memory, read-backs of local memory for the EE, and
// copies inside local memory, all started by TRXDIR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gs {

// The TRXDIR write: 0 host to local, 1 local to host, 2 local to local, 3 nothing.
void StartTransfer(std::uint32_t direction);
// Unpacks image data into the running host-to-local transfer; dropped when none runs.
void ApplyImageData(const std::uint8_t* bytes, std::size_t length);
// Counts the pages the upload changed. Readers of GS memory call it first, so that data of an upload
// still in progress already shows in the page versions.
void FinishUpload();
// Reads the rectangle of the transfer registers into the read-back buffer.
void ReadBack();

namespace testing {
// No transfer running, an empty read-back buffer and no read-back logged.
void reset_transfers();
} // namespace testing

} // namespace gs
