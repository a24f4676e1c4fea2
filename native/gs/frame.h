// The frame read-out: the last software frame, handed to the presenter.
#pragma once

namespace gs {

// Forgets the last software frame, so nothing shows memory that no longer holds it.
void DropSoftwareFrame();

} // namespace gs
