/*
 * Measures four texts in three sizes and two styles and returns the widths as text, 24 lines in a
 * fixed order.
 */
#include "frontkit/tests/measure_table.h"

#include "frontkit/drawing.h"
#include "frontkit/text.h"

#include <cairo.h>

#include <cstdio>

namespace qor::testing {

std::string measurement_table() {
    start_drawing_kit();
    // Measuring needs a context but draws nothing, so one pixel is enough.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    std::string table;
    for (const char* text : {"Play", "Internal resolution", "Preparing the game failed", "WAVY ii ll 0123"})
        for (float size : {11.0f, 16.0f, 23.5f})
            for (int style : {style_regular, style_bold}) {
                char line[160];
                // A rounded decimal could make two slightly different widths look equal; %a does
                // not round them.
                std::snprintf(line, sizeof line, "%s|%g|%d|%a\n", text, size, style,
                              static_cast<double>(measure_text(cr, text, size, style)));
                table += line;
            }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return table;
}

} // namespace qor::testing
