/*
 * Draws a whole launcher frame with Cairo from the shared LauncherState, in a fixed layout of 1280
 * x 720 units that s.scale turns into pixels. paint_all empties the list of focus items, lays down
 * the kept backdrop and draws the page or the wizard with the bars and the toast over it; controls
 * enter themselves in the list as they are drawn, so it matches the frame. render_screens sends a
 * table of test screens down the same path and stores them through write_png. The window icon
 * shares the logo drawing and is made apart from any frame.
 */
#include "launcher/chrome.h"

#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/text.h"
#include "host/file.h"
#include "launcher/disc_jobs.h"
#include "launcher/focus.h"
#include "launcher/memory_card.h"
#include "launcher/play_page.h"
#include "launcher/screenshots.h"
#include "launcher/settings_page.h"
#include "launcher/state.h"
#include "launcher/widgets.h"
#include "launcher/wizard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view version_text = "0.2.0";

// Indexed by page number, as is nav_texts below, so both follow the page order; they differ only
// in the first entry.
constexpr std::array<std::string_view, 7> page_titles = {
    "Vantrelle 2", "Settings", "Controls", "Memory Card", "Screenshots", "Disc & Setup", "About"};
constexpr std::array<std::string_view, 7> nav_texts = {
    "Play", "Settings", "Controls", "Memory Card", "Screenshots", "Disc & Setup", "About"};

// One state of the launcher for render_screens to draw. The step matters only when wizard is true,
// and the id ends up in the picture's file name.
struct SelftestScreen {
    std::string_view id;
    bool wizard;
    WizardStep step;
    LauncherPage page;
};

constexpr SelftestScreen selftest_screens[] = {
    {"home", false, wizard_welcome, page_play},
    {"settings", false, wizard_welcome, page_settings},
    {"controls", false, wizard_welcome, page_controls},
    {"saves", false, wizard_welcome, page_memory_card},
    {"screenshots", false, wizard_welcome, page_screenshots},
    {"setup", false, wizard_welcome, page_setup},
    {"about", false, wizard_welcome, page_about},
    {"wizard-welcome", true, wizard_welcome, page_play},
    {"wizard-disc", true, wizard_disc, page_play},
    {"wizard-copy", true, wizard_copy, page_play},
    {"wizard-prepare", true, wizard_prepare, page_play},
    {"wizard-ready", true, wizard_ready, page_play},
};

// Cairo's nearest counterparts of the smoothing, text and interpolation modes the frame is drawn with.
void set_quality(cairo_t* cr) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey smoothing leaves no coloured fringes on the text, which subpixel smoothing would bake
    // into the saved pictures. Cairo copies the options when they are set, so they can be
    // destroyed at once.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// The backdrop at the client size, drawn once per size and kept.
cairo_surface_t* cached_backdrop(LauncherState& s) {
    // A client size of 0 is raised to one pixel, so there is a surface to draw on.
    const int width = std::max(1, s.client_width);
    const int height = std::max(1, s.client_height);
    // Only the size is compared. The scale also shapes the drawing, so it is taken to change along
    // with the size; a caller that changes the scale alone has to reset s.backdrop.
    if (s.backdrop && cairo_image_surface_get_width(s.backdrop.get()) == width &&
        cairo_image_surface_get_height(s.backdrop.get()) == height)
        return s.backdrop.get();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    set_quality(cr);
    cairo_scale(cr, s.scale, s.scale);
    draw_grid_backdrop(cr, {0, 0, 1280, 720}, 40, 1);
    draw_header_bar(cr, {0, 62, 1280, 46}, 1);
    draw_title_rule(cr, 0, 1280, 114, 250);
    draw_header_bar(cr, {250, 642, 1030, 30}, 0.95f);
    cairo_destroy(cr);
    // The state owns the surface and the move frees the previous one, so the returned pointer
    // holds only until the backdrop is next replaced or reset.
    s.backdrop = std::move(surface);
    return s.backdrop.get();
}

void draw_nav_column(cairo_t* cr, LauncherState& s) {
    for (int i = 0; i < 7; ++i) {
        const float y = 146.0f + 50 * i;
        // The id is 100 plus the page number, which run_action turns back into the page.
        // Registering also tells whether the item has the focus, so it must come before the
        // drawing that depends on it.
        const bool focused = register_focus_item(100 + i, {18, y, 240, 44}, i, -1, false);
        // The current page stays highlighted while the focus is elsewhere, so two buttons can be
        // lit at once.
        draw_highlight(cr, {18, y, 240, 44}, i == s.page || focused);
        const RectF text{34, y, 216, 44};
        const std::string_view label = nav_texts[static_cast<std::size_t>(i)];
        if (focused)
            draw_label(cr, label, text, 25, true, align_near);
        else
            draw_outlined_text(cr, label, text, condensed_family(), style_bold, 25,
                               i == s.page ? light_colour : text_colour, align_near, 0, -1);
    }
}

void draw_title_bar(cairo_t* cr, LauncherState& s) {
    set_colour(cr, 0xE6030507);
    cairo_rectangle(cr, 0, 0, 1280, 36);
    cairo_fill(cr);
    draw_logo(cr, 14, 9, 15, accent_colour, 2, 0.35f);
    draw_outlined_text(cr, "Vantrelle2PC", {42, 0, 200, 36}, condensed_family(), style_bold, 17, light_colour,
                       align_near, 0, 0);
    draw_text(cr, "v" + std::string(version_text), {152, 0, 200, 36}, 13, dim_colour, align_near, false,
              style_regular);
    // Button 1 is the dash and button 2 the cross. Each is 46 units wide, so they cover 1188 to
    // 1234 and 1234 to 1280, the right edge of the layout; caption_hover uses the same two
    // numbers.
    for (int button = 1; button <= 2; ++button) {
        const float x = button == 1 ? 1188 : 1234;
        if (s.caption_hover == button) {
            set_colour(cr, button == 1 ? 0x40FFFFFF : 0xFFB3141C);
            cairo_rectangle(cr, x, 0, 46, 36);
            cairo_fill(cr);
        }
        set_colour(cr, light_colour);
        cairo_set_line_width(cr, 1.3);
        if (button == 1) {
            cairo_move_to(cr, x + 18, 18);
            cairo_line_to(cr, x + 28, 18);
        } else {
            cairo_move_to(cr, x + 18, 13);
            cairo_line_to(cr, x + 28, 23);
            cairo_move_to(cr, x + 28, 13);
            cairo_line_to(cr, x + 18, 23);
        }
        cairo_stroke(cr);
    }
}

void draw_hint_bar(cairo_t* cr, LauncherState& s) {
    float x = 640;
    const float y = 684;
    // Chosen anew in each frame, so the hints follow a controller being connected or removed. The
    // page keys are left out in the wizard, which has no page buttons.
    if (s.pad_connected) {
        draw_hint(cr, x, y, "A", "Choose", 0xFF6BBF59);
        draw_hint(cr, x, y, "B", "Go back", 0xFFD9453A);
        if (!s.wizard_open) {
            draw_hint(cr, x, y, "LB RB", "Pages", grey_colour);
            draw_hint(cr, x, y, "START", "Play", grey_colour);
        }
        return;
    }
    draw_hint(cr, x, y, "ENTER", "Choose", grey_colour);
    draw_hint(cr, x, y, "ESC", "Go back", grey_colour);
    draw_hint(cr, x, y, "\u2190 \u2192", "Change", grey_colour);
    if (!s.wizard_open)
        draw_hint(cr, x, y, "PGUP PGDN", "Pages", grey_colour);
}

void draw_toast(cairo_t* cr, LauncherState& s) {
    if (s.toast_text.empty())
        return;
    const double fade = toast_fade(now_seconds() - s.toast_time);
    if (fade <= 0)
        return;
    // Measured with the size and style of the drawing below; a change to one must be made to both
    // or the box no longer fits its text.
    const RectF box = toast_box(measure_text(cr, s.toast_text, 16, style_regular));
    // Scales a full alpha by the fade: at a fade of 0.5 the background's 235 becomes floor(117.5)
    // = 117.
    const auto alpha = [fade](double most) { return std::floor(fade * most) / 255.0; };
    cairo_set_source_rgba(cr, 0x1E / 255.0, 0x1E / 255.0, 0x1E / 255.0, alpha(235));
    cairo_rectangle(cr, box.x, 578, box.width, 40);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0xE4 / 255.0, 0x7C / 255.0, 0x08 / 255.0, alpha(255));
    // The accent line fills the lowest two units of the box, which ends at 578 + 40 = 618.
    cairo_rectangle(cr, box.x, 616, box.width, 2);
    cairo_fill(cr);
    // The fade goes into the top byte of the colour: 0.5 gives floor(127.5) = 127, so 0x7FC9CBCD.
    const Argb text = (static_cast<Argb>(std::floor(fade * 255)) << 24) | 0xC9CBCD;
    // The box is 48 units wider than the text, so width - 30 leaves 18 units to spare and rounding
    // cannot cut the text. Once the box reaches its limit of 940, the text has 910.
    draw_text(cr, s.toast_text, {box.x + 24, 578, box.width - 30, 40}, 16, text, align_near, false,
              style_regular);
}

void draw_page(cairo_t* cr, LauncherState& s) {
    switch (s.page) {
    case page_play:
        draw_play_page(cr);
        break;
    case page_settings:
        draw_settings_page(cr);
        break;
    case page_controls:
        draw_controls_page(cr);
        break;
    case page_memory_card:
        draw_memory_card_page(cr);
        break;
    case page_screenshots:
        draw_screenshots_page(cr);
        break;
    case page_setup:
        draw_setup_page(cr);
        break;
    case page_about:
        draw_about_page(cr);
        break;
    default:
        break;
    }
}

// Straight (not premultiplied) 0xAARRGGBB from Cairo's premultiplied pixel.
std::uint32_t unpremultiply(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    // Fully transparent pixels carry no colour, and the division below would be by zero.
    if (a == 0)
        return 0;
    // Adding a / 2 rounds to the nearest value: a channel of 64 at alpha 128 gives (16320 + 64) /
    // 128 = 128. The minimum keeps a channel larger than its alpha from spilling into the next
    // byte.
    const auto channel = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (channel((p >> 16) & 0xFF) << 16) | (channel((p >> 8) & 0xFF) << 8) |
           channel(p & 0xFF);
}

// Drawn in a square of 32 units and scaled to the wanted size, so each size is drawn sharply
// instead of being resampled. Callers turn away sizes of 0 or less first.
Surface icon_surface(int size) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    cairo_t* cr = cairo_create(surface.get());
    set_quality(cr);
    cairo_scale(cr, size / 32.0, size / 32.0);
    // A rounded square with corner arcs of 10 x 10.
    cairo_new_sub_path(cr);
    // The arcs run clockwise from the top right corner, as y points down, and Cairo joins each to
    // the one before with a straight line, which forms the sides. In another order those lines
    // would cross the square.
    cairo_arc(cr, 27, 5, 5, -M_PI / 2, 0);
    cairo_arc(cr, 27, 27, 5, 0, M_PI / 2);
    cairo_arc(cr, 5, 27, 5, M_PI / 2, M_PI);
    cairo_arc(cr, 5, 5, 5, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 32, 32);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0x6A / 255.0, 0x78 / 255.0, 0x84 / 255.0);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0x05 / 255.0, 0x08 / 255.0, 0x0B / 255.0);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so only this function's is given up
    // here.
    cairo_pattern_destroy(fill);
    draw_logo(cr, 6.5f, 7, 18, accent_colour, 2, 0.35f);
    cairo_destroy(cr);
    // make_window_icon reads the pixels directly from memory, which Cairo requires a flush for.
    cairo_surface_flush(surface.get());
    return surface;
}

bool write_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    // A relative name is resolved against the current folder before the write; if that fails,
    // nothing is written and the result is false.
    const fs::path absolute = fs::absolute(file, ec);
    return !ec && host::write_atomically(absolute, bytes).step == host::WriteStep::none;
}

// The pretend job of a test screen: the copy and prepare steps show a job at 42 %.
void set_pretend_job(LauncherState& s, const SelftestScreen& screen) {
    // True for the copy step alone. Outside the copy and prepare steps running is false, so the
    // remaining values are set but describe no running job.
    const bool copy = screen.wizard && screen.step == wizard_copy;
    s.job.running = screen.wizard && (copy || screen.step == wizard_prepare);
    s.job.kind = copy ? kind_copy : kind_prepare;
    s.job.progress = 0.42;
    s.job.bytes_total = static_cast<std::int64_t>(expected_total_bytes());
    s.job.bytes_done = static_cast<std::int64_t>(static_cast<double>(s.job.bytes_total) * 0.42);
    // Twenty seconds in the past, so the job has a believable elapsed time to go with its 42 %.
    s.job.start_time = now_seconds() - 20;
    set_job_status(s.job, copy ? "" : "Compiling the game's code for your processor");
}

} // namespace

void paint_all(cairo_t* cr) {
    LauncherState& s = launcher_state();
    // Emptied before the scale is checked, so a frame that cannot be drawn leaves no items of an
    // earlier frame behind.
    s.focus_items.clear();
    // Written as a negation so that NaN is caught as well as 0 and negative values.
    if (!(s.scale > 0))
        return;
    set_quality(cr);
    cairo_save(cr);
    cairo_set_source_surface(cr, cached_backdrop(s), 0, 0);
    // The backdrop is already in pixels, so it is painted before the scaling. SOURCE replaces the
    // old pixels, alpha included, instead of blending with them, and the restore brings back the
    // normal operator for the rest.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_scale(cr, s.scale, s.scale);
    // Checked in every frame, because the index is stored unchecked and the list may have become
    // shorter since. The wizard takes precedence over an open viewer.
    const bool viewer_open =
        !s.wizard_open && s.viewer_index >= 0 && s.viewer_index < static_cast<int>(s.screenshot_list.size());
    if (s.wizard_open) {
        draw_heading(cr, "Setup", 300, 40, 62);
        draw_wizard(cr);
    } else {
        // A page number outside the table still gets a title, though draw_page draws nothing for
        // it.
        draw_heading(cr, page_titles[static_cast<std::size_t>(std::clamp(s.page, 0, 6))], 300, 40, 62);
        draw_panel(cr, {280, 140, 972, 492}, 1);
        draw_nav_column(cr, s);
        draw_page(cr, s);
        if (viewer_open)
            draw_viewer(cr);
    }
    draw_title_bar(cr, s);
    // The viewer's caption line names its own keys where the tip line and the hints would cover it.
    if (!viewer_open) {
        draw_tip_line(cr);
        draw_hint_bar(cr, s);
    }
    // Drawn last, so it lies over the page, the viewer and the wizard alike.
    draw_toast(cr, s);
    cairo_restore(cr);
    // Runs once all controls of the frame are registered; any earlier and the list would be
    // incomplete.
    repair_focus();
}

// Draws count arrowheads pointing right, each fainter than the one before. With size 15 a stroke
// is g = 3.3 wide and the next one starts 0.35 * 3.3 + 0.42 * 15 = 7.455 further on. With an
// opaque colour and a fade of 0.35 the second has alpha floor(0.65 * 255) = 165; from the fourth
// on it would be negative and is held at 0.
void draw_logo(cairo_t* cr, float x, float y, float size, Argb colour, int count, float fade) {
    const double g = 0.22 * size;
    for (int i = 0; i < count; ++i) {
        const double alpha =
            std::floor(std::max(0.0, (1.0 - i * static_cast<double>(fade)) * (colour >> 24)));
        const double left = x + i * (0.35 * g + 0.42 * size);
        cairo_new_path(cr);
        cairo_move_to(cr, left, y);
        cairo_line_to(cr, left + 0.42 * size, y + 0.5 * size);
        cairo_line_to(cr, left, y + size);
        cairo_line_to(cr, left + g, y + size);
        cairo_line_to(cr, left + 0.42 * size + g, y + 0.5 * size);
        cairo_line_to(cr, left + g, y);
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        // The colour's own alpha is already part of the computed one, so it is replaced by FF here
        // and not applied twice.
        set_colour(cr, (colour & 0xFFFFFF) | 0xFF000000, alpha / 255.0);
        cairo_fill(cr);
    }
    // Back to Cairo's default rule, since the context is not saved here and later fills would
    // inherit the other.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void draw_about_page(cairo_t* cr) {
    float y = 150;
    draw_about_section(
        cr, y, 924, "What this is",
        "Vantrelle 2 (PC) runs your own copy of the PlayStation 2 game natively on this computer. "
        "The game's program is translated once, on your machine, into code for your processor, "
        "so the console's processor is never emulated; this program provides the rest of the "
        "console around it: picture, sound, controls, memory card and disc.",
        44);
    draw_about_section(cr, y, 924, "Made with AI",
                       "This project was designed and written with the help of AI, and every part of it is "
                       "checked by automated tests. It builds the game's code on your own computer with LLVM "
                       "and LLD; nothing is prepared in advance or downloaded.",
                       64);
    draw_about_section(cr, y, 924, "Credits",
                       "Built with open-source libraries: LLVM and LLD (translating and linking the game's "
                       "code), SDL2 (window, controllers and sound), OpenGL (graphics), Cairo and Pango "
                       "(drawing and text), OpenSSL (file checks), fmt (text formatting), Boost.Context (the "
                       "game's threads) and libpng (screenshots). Thanks to their authors, and to everyone "
                       "who documents the PlayStation 2's hardware.",
                       64);
    draw_about_section(cr, y, 924, "Legal",
                       "PlayStation 2 is a trademark of its owner. This project is not affiliated with, "
                       "endorsed by or sponsored by that owner. No game code or data comes with it: you need "
                       "your own disc of the game. Each library named here is used under its own licence.",
                       44);
    struct Button {
        int id;
        float x, width;
        const char* text;
        int column;
    };
    // The ids are cases of run_action, where 82 and 83 share their action with 5 and 4. The places
    // are fixed with gaps of 16 units (304 + 214 + 16 = 534), so widening one button means moving
    // those to its right.
    constexpr Button buttons[] = {{80, 304, 214, "Project Page", 0},
                                  {81, 534, 214, "Getting Started", 1},
                                  {82, 764, 230, "Report a Problem", 2},
                                  {83, 1010, 214, "Open Log", 3}};
    for (const Button& b : buttons)
        draw_button(cr, b.id, {b.x, 580, b.width, 40}, b.text, 0, b.column, 20, true, align_centre);
    draw_text(cr, format_text("Vantrelle2PC, version {0}", {version_text}), {304, 548, 400, 24}, 14,
              dim_colour, align_near, false, style_regular);
}

// Full strength for 3 seconds, then a straight fall to 0 over half a second: an age of 3.25 gives
// 0.5. A negative age and NaN both fail the first test and hide the toast.
double toast_fade(double age) {
    if (!(age >= 0) || age > 3.5)
        return 0;
    return age <= 3 ? 1.0 : (3.5 - age) * 2;
}

// The right edge stays at 1236 and the box grows to the left: a text of 200 units gives a width of
// 248 and x = 988. At the limit of 940 it starts at 296. draw_toast repeats the 578 and the 40 as
// plain numbers, so they change together.
RectF toast_box(float text_width) {
    const float width = std::min(text_width + 48, 940.0f);
    return {1236 - width, 578, width, 40};
}

// Returns the rows from the top down without gaps, as 0xAARRGGBB with straight alpha; a size of 0
// or less gives an empty vector.
std::vector<std::uint32_t> make_window_icon(int size) {
    if (size <= 0)
        return {};
    Surface surface = icon_surface(size);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int row = 0; row < size; ++row) {
        // Rows are found by the stride, which Cairo chooses and which may be larger than the width
        // in bytes.
        const auto* line = reinterpret_cast<const std::uint32_t*>(data + row * stride);
        for (int column = 0; column < size; ++column)
            pixels.push_back(unpremultiply(line[column]));
    }
    return pixels;
}

bool write_icon_png(const fs::path& file, int size) {
    if (size <= 0)
        return false;
    Surface surface = icon_surface(size);
    return write_png(file, surface.get());
}

// The picture is encoded in memory first and written in one go, so a failed encoding never touches
// an existing file.
bool write_png(const fs::path& file, cairo_surface_t* surface) {
    std::vector<std::uint8_t> bytes;
    // A lambda without captures turns into the plain function pointer Cairo expects, so the vector
    // has to come in through closure. Cairo calls it several times, hence the appending.
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface, append, &bytes) != CAIRO_STATUS_SUCCESS)
        return false;
    return write_bytes(file, bytes);
}

// Needs the client size and the scale set by the caller. Without a folder it still draws all
// screens and checks that each has controls. A failure is reported and the loop goes on, so one
// run names all the screens that fail; the result is 0 or 1 for use as an exit code.
int render_screens(const std::optional<fs::path>& folder) {
    LauncherState& s = launcher_state();
    bool failed = false;
    // A folder that cannot be made shows as files that cannot be written below.
    if (folder)
        host::create_folders(*folder);
    for (const SelftestScreen& screen : selftest_screens) {
        s.wizard_open = screen.wizard;
        s.wizard_step = screen.step;
        s.page = screen.page;
        s.focus_in_nav = false;
        // Item 10 is the first row of the Settings page, so that picture shows a focused choice.
        s.focus_id = screen.id == "settings" ? 10 : -1;
        s.viewer_index = -1;
        set_pretend_job(s, screen);
        Surface frame;
        // Drawn twice because the focus items are known only after a frame: the first pass fills
        // the list and ends with repair_focus, and the second, on a new surface, shows the focus
        // that resulted.
        for (int pass = 0; pass < 2; ++pass) {
            frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, s.client_width),
                                                   std::max(1, s.client_height)));
            cairo_t* cr = cairo_create(frame.get());
            paint_all(cr);
            cairo_destroy(cr);
        }
        cairo_surface_flush(frame.get());
        if (folder && !write_png(*folder / ("launcher-" + std::string(screen.id) + ".png"), frame.get())) {
            std::fprintf(stderr, "screen %.*s could not be written\n", static_cast<int>(screen.id.size()),
                         screen.id.data());
            failed = true;
        }
        // A scale that is not above 0 ends up here too, as paint_all then returns with the list
        // empty.
        if (s.focus_items.empty()) {
            std::fprintf(stderr, "screen %.*s has no controls\n", static_cast<int>(screen.id.size()),
                         screen.id.data());
            failed = true;
        }
    }
    s.job.running = false;
    if (folder) {
        // The fonts in use are stored beside the pictures, as the same screens look different with
        // other fonts.
        const std::string fonts = chosen_font_names() + "\n";
        if (!write_bytes(*folder / "launcher-fonts.txt",
                         {reinterpret_cast<const std::uint8_t*>(fonts.data()), fonts.size()})) {
            std::fputs("launcher-fonts.txt could not be written\n", stderr);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

} // namespace qor
