// The screenshots gallery, its thumbnails and the page lists.
#pragma once

namespace qor {

// Gallery seams (the screenshots issue builds them): the lists are not read yet and no loader runs.
void refresh_lists();
void stop_thumbnails();

} // namespace qor
