/*
 * Lists the pictures in the screenshots folder, makes small copies of them on one background
 * thread, and paints the grid and the full-size viewer. refresh_lists fills screenshot_list and
 * ends in queue_thumbnails, which joins the previous loader, works out what is missing and starts
 * load_thumbnails on it. The loader decodes without a lock, stores each result under
 * thumbnail_lock and posts a repaint, so a page shows whatever has arrived so far. The loader
 * works from its own copy of the paths and does not touch screenshot_list; the thumbnails, the
 * undecodable set and the newest picture are shared and need the lock.
 */
#include "launcher/screenshots.h"

#include "common/files.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/text.h"
#include "host/window.h"
#include "launcher/disc_folder.h"
#include "launcher/memory_card.h"
#include "launcher/state.h"
#include "launcher/widgets.h"
#include "launcher/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qor {

namespace fs = std::filesystem;

namespace {

// The runtime's screenshot names begin with this.
constexpr std::string_view shot_prefix = "Vantrelle 2 ";

// Read by the loader only between pictures, so a decode under way still completes. Whoever sets it
// has to join the thread before clearing it: cleared earlier, the old loader could miss it; left
// set, the next loader would return before its first picture.
std::atomic<bool> loader_stop{false};

// Holds the replacement set by the tests; while it is empty, queue_thumbnails uses the redraw
// event. The function is copied into the work when a loader starts, so a change does not reach a
// loader already running.
std::function<void()>& poster() {
    static std::function<void()> post;
    return post;
}

// The text from the last dot of the name; none when the only dot is its first character.
std::string extension_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot);
}

// Changes only the bytes A to Z, so the multi-byte characters of a UTF-8 name pass through
// untouched and the locale has no influence.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The picture at half its size, each pixel the mean of a 2 x 2 block (an odd last row or column is
// dropped); a box of premultiplied pixels is their correct mean.
Surface halved(cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    // make_cropped_copy calls this only for pictures at least twice a positive size, so neither
    // half comes out as 0.
    const int width = cairo_image_surface_get_width(picture) / 2;
    const int height = cairo_image_surface_get_height(picture) / 2;
    Surface half(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(half.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Rows are reached through the stride, which Cairo may make longer than four bytes times the
    // width. Both surfaces are taken to have four bytes per pixel.
    const unsigned char* in = cairo_image_surface_get_data(picture);
    const int in_stride = cairo_image_surface_get_stride(picture);
    unsigned char* out = cairo_image_surface_get_data(half.get());
    const int out_stride = cairo_image_surface_get_stride(half.get());
    for (int y = 0; y < height; ++y) {
        const unsigned char* top = in + static_cast<std::ptrdiff_t>(2 * y) * in_stride;
        const unsigned char* bottom = top + in_stride;
        unsigned char* row = out + static_cast<std::ptrdiff_t>(y) * out_stride;
        for (int x = 0; x < 4 * width; ++x) {
            // x counts bytes, not pixels: x = 5 is channel 1 of the second pixel, so pair is 8 + 1
            // = 9, and bytes 9 and 13 of both source rows are averaged. The added 2 rounds to
            // nearest: a sum of 10 gives 3.
            const int pair = (x / 4) * 8 + x % 4;
            row[x] = static_cast<unsigned char>(
                (top[pair] + top[pair + 4] + bottom[pair] + bottom[pair + 4] + 2) / 4);
        }
    }
    cairo_surface_mark_dirty(half.get());
    return half;
}

} // namespace

std::vector<fs::path> list_screenshots(const InstallPaths& paths) {
    struct Shot {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Shot> shots;
    std::error_code ec;
    for (fs::directory_iterator it(paths.runtime_exe.parent_path() / "screenshots", ec), end;
         !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so one unreadable entry is skipped while an error of the iteration
        // itself ends the loop with the shots found so far.
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || entry_error)
            continue;
        const std::string extension = lower_ascii(extension_of(path_to_utf8(it->path().filename())));
        if (extension != ".png" && extension != ".bmp" && extension != ".jpg")
            continue;
        const fs::file_time_type time = it->last_write_time(entry_error);
        // A shot whose time cannot be read is still listed; the smallest time puts it at the end.
        shots.push_back({entry_error ? fs::file_time_type::min() : time, it->path()});
    }
    // The times were read once into the Shot records, so the order stays consistent while sorting
    // even if a file changes. Comparing paths on equal times keeps the order the same from one
    // refresh to the next.
    std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
        return a.time != b.time ? a.time > b.time : a.path < b.path;
    });
    std::vector<fs::path> list;
    list.reserve(shots.size());
    for (Shot& shot : shots)
        list.push_back(std::move(shot.path));
    return list;
}

// "Vantrelle 2 0007.png" loses its four extension characters, then the prefix, and becomes "0007".
// A name without the prefix keeps its whole stem.
std::string screenshot_caption(const fs::path& shot) {
    std::string name = path_to_utf8(shot.filename());
    name.resize(name.size() - extension_of(name).size());
    if (name.starts_with(shot_prefix))
        name.erase(0, shot_prefix.size());
    return name;
}

std::string row_counter_text(int scroll, std::size_t shots) {
    // Rounds up to whole rows of four: 13 shots make (13 + 3) / 4 = 4 rows, and scroll 1 then
    // reads "Row 2-4 of 4". The limit keeps the count within an int.
    const auto rows = static_cast<int>(std::min<std::size_t>((shots + 3) / 4, INT32_MAX));
    if (rows <= 3)
        return {};
    return format_text(
        "Row {0}-{1} of {2}",
        {std::to_string(scroll + 1), std::to_string(std::min(scroll + 3, rows)), std::to_string(rows)});
}

void refresh_lists() {
    LauncherState& s = launcher_state();
    s.card_saves = list_card_saves(s.paths);
    s.backups = list_backups(s.paths);
    s.screenshot_list = list_screenshots(s.paths);
    // Has to come last, since it compares the new screenshot_list with the thumbnails already
    // held.
    queue_thumbnails();
}

void queue_thumbnails() {
    LauncherState& s = launcher_state();
    // A running loader stops after its current picture, so the window's thread waits for one decode at
    // most; what it had still to do is in the new work list.
    loader_stop = true;
    // A loader that has finished is still joinable, and assigning a new thread over a joinable one
    // would terminate the program.
    if (s.thumbnail_thread.joinable())
        s.thumbnail_thread.join();
    loader_stop = false;
    ThumbnailWork work;
    work.state = &s;
    {
        std::lock_guard guard(s.thumbnail_lock);
        if (s.screenshot_list.empty()) {
            s.newest_picture.reset();
            s.newest_picture_path.clear();
        }
        for (const fs::path& shot : s.screenshot_list)
            if (!s.thumbnails.contains(shot) && !s.undecodable.contains(shot))
                work.paths.push_back(shot);
        // The newest shot can have a thumbnail and still lack the large picture: with A and B both
        // cached and A deleted, B becomes the newest and the loop above adds nothing. It is erased
        // before being put in front so that it is not decoded twice, and it goes first so that the
        // Play page is served soonest.
        if (!s.screenshot_list.empty() && s.newest_picture_path != s.screenshot_list.front() &&
            !s.undecodable.contains(s.screenshot_list.front())) {
            std::erase(work.paths, s.screenshot_list.front());
            work.paths.insert(work.paths.begin(), s.screenshot_list.front());
        }
    }
    // Past this point screenshot_list has at least one shot, because each queued path came from
    // it, so front() below is valid.
    if (work.paths.empty())
        return;
    work.newest = s.screenshot_list.front();
    work.post = poster() ? poster() : [] { host::post_user_event(event_redraw); };
    s.thumbnail_thread = std::thread(load_thumbnails, std::move(work));
}

void load_thumbnails(ThumbnailWork work) {
    LauncherState& s = *work.state;
    for (const fs::path& path : work.paths) {
        if (loader_stop)
            return;
        const bool newest = path == work.newest;
        // The newest is needed at the Play page's size, the others only at the thumbnail's.
        Picture picture = newest ? decode_picture_file(path, newest_width, newest_height)
                                 : decode_picture_file(path, thumbnail_width, thumbnail_height);
        if (!picture.surface) {
            // A read that failed may work next time; a file that was read and did not decode will not.
            if (picture.status != PictureStatus::unreadable) {
                std::lock_guard guard(s.thumbnail_lock);
                s.undecodable.insert(path);
            }
            continue;
        }
        Surface large;
        if (newest)
            large = make_cropped_copy(picture.surface.get(), newest_width, newest_height);
        Surface thumbnail = make_cropped_copy(picture.surface.get(), thumbnail_width, thumbnail_height);
        // The decoded picture is let go before waiting for the lock, as both copies are already
        // made.
        picture.surface.reset();
        {
            // Held only while finished pictures are moved in, so painting does not wait for a
            // decode. If a copy could not be made, nothing is recorded for it and the next
            // queue_thumbnails asks for it again.
            std::lock_guard guard(s.thumbnail_lock);
            if (large) {
                s.newest_picture = std::move(large);
                s.newest_picture_path = path;
            }
            if (thumbnail)
                s.thumbnails[path] = std::move(thumbnail);
        }
        if (work.post)
            work.post();
    }
}

// Does not set loader_stop, so it waits for the whole work list rather than for one picture.
void wait_for_thumbnails() {
    LauncherState& s = launcher_state();
    if (s.thumbnail_thread.joinable())
        s.thumbnail_thread.join();
}

void stop_thumbnails() {
    LauncherState& s = launcher_state();
    loader_stop = true;
    // Joined before thumbnail_lock is taken: the loader needs that lock to store its picture, so
    // joining while holding it could deadlock.
    wait_for_thumbnails();
    loader_stop = false;
    s.backdrop.reset();
    s.viewer_picture.reset();
    s.viewer_picture_path.clear();
    std::lock_guard guard(s.thumbnail_lock);
    s.thumbnails.clear();
    s.undecodable.clear();
    s.newest_picture.reset();
    s.newest_picture_path.clear();
}

Surface make_cropped_copy(cairo_surface_t* picture, int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    Surface copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Cairo's best filter costs in proportion to the source it reads: a picture at least twice the size
    // it covers is first halved, which the filter could not tell from its own reduction.
    Surface reduced;
    // For a 3840 x 2160 picture and a 448 x 252 copy the loop goes to 1920 x 1080, 960 x 540 and
    // 480 x 270, then stops because 480 is below 896. The filter only has the last small step left
    // to do.
    cairo_surface_t* source = picture;
    while (cairo_image_surface_get_width(source) >= 2 * width &&
           cairo_image_surface_get_height(source) >= 2 * height) {
        Surface half = halved(source);
        // Without memory for a half, the larger source is used as it is: slower, with the same
        // framing.
        if (!half)
            break;
        // Replacing reduced releases the previous half, which source still points to, so source is
        // moved on at once. The caller's picture is not owned here.
        reduced = std::move(half);
        source = reduced.get();
    }
    cairo_t* cr = cairo_create(copy.get());
    draw_image_cropped(cr, source, {0, 0, static_cast<float>(width), static_cast<float>(height)},
                       CAIRO_FILTER_BEST);
    cairo_destroy(cr);
    cairo_surface_flush(copy.get());
    return copy;
}

void draw_image_cropped(cairo_t* cr, cairo_surface_t* picture, const RectF& rect, cairo_filter_t filter) {
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (width <= 0 || height <= 0 || !(rect.width > 0) || !(rect.height > 0))
        return;
    // s = max(H / h, W / w): the picture covers the rectangle and loses equal parts on both sides of the
    // longer direction.
    const double scale = std::max(rect.width / width, rect.height / height);
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    // A 1600 x 1200 picture in a 212 x 119.25 tile gets scale 0.1325 and a height of 159, so it
    // starts 19.875 above the tile and loses that much at the top and the bottom. The clip was set
    // before this, in the rectangle's own coordinates.
    cairo_translate(cr, rect.x + (rect.width - width * scale) / 2,
                    rect.y + (rect.height - height * scale) / 2);
    cairo_scale(cr, scale, scale);
    // Set after the translate and scale so that the picture follows them. The extend mode and
    // filter belong to the pattern made here and have to be set after it.
    cairo_set_source_surface(cr, picture, 0, 0);
    // The edge pixels are repeated outward, so the filter never blends the border with transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_paint(cr);
    cairo_restore(cr);
}

void draw_screenshots_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    draw_button(cr, 60, {1028, 152, 200, 38}, "Open Folder", 0, 0, 20, true, align_centre);
    if (s.screenshot_list.empty()) {
        draw_section_caption(cr, "No screenshots yet", 304, 154, 600);
        draw_text(cr, "Press F12 while you play. Your newest one also shows up on the Play page.",
                  {304, 184, 640, 60}, 16, grey_colour, align_near, true, style_regular);
        return;
    }
    draw_text(cr, "Taken with F12 in the game.", {304, 156, 600, 30}, 16, grey_colour, align_near, false,
              style_regular);
    {
        // Held for the whole grid, so no thumbnail can be replaced while it is being drawn; a
        // loader with a finished picture waits for the paint.
        std::lock_guard guard(s.thumbnail_lock);
        for (std::size_t i = 0; i < s.screenshot_list.size(); ++i) {
            const int column = static_cast<int>(i % 4);
            const int row = static_cast<int>(i / 4);
            const int id = 1000 + static_cast<int>(i);
            if (row < s.screenshot_scroll || row >= s.screenshot_scroll + 3) {
                // Off the page, but reachable by keys and the controller.
                register_focus_item(id, {-1000, -1000, 1, 1}, row + 1, column, false);
                continue;
            }
            const float x = 304.0f + 228.0f * static_cast<float>(column);
            // Shot 5 with no scrolling is column 1, row 1, and lands at x = 532, y = 341.25. Focus
            // rows are one higher than grid rows, which leaves row 0 to the Open Folder button.
            const float y = 200.0f + 141.25f * static_cast<float>(row - s.screenshot_scroll);
            const RectF tile{x, y, 212, 119.25f};
            const bool focused = register_focus_item(id, tile, row + 1, column, false);
            const auto thumbnail = s.thumbnails.find(s.screenshot_list[i]);
            // The thumbnail is already smooth and only a little larger than its tile: bilinear keeps a
            // page of twelve within a tick.
            if (thumbnail != s.thumbnails.end())
                draw_image_cropped(cr, thumbnail->second.get(), tile, CAIRO_FILTER_BILINEAR);
            else
                draw_row_panel(cr, tile, false);
            cairo_save(cr);
            set_colour(cr, focused ? accent_colour : 0x66000000);
            cairo_set_line_width(cr, focused ? 3 : 1);
            cairo_rectangle(cr, tile.x, tile.y, tile.width, tile.height);
            cairo_stroke(cr);
            cairo_restore(cr);
            if (focused) {
                draw_row_panel(cr, {x, y + 95.25f, 212, 24}, true);
                draw_text(cr, screenshot_caption(s.screenshot_list[i]), {x + 8, y + 95.25f, 200, 24}, 13,
                          text_colour, align_near, false, style_regular);
            }
        }
    }
    const std::string counter = row_counter_text(s.screenshot_scroll, s.screenshot_list.size());
    if (!counter.empty())
        draw_text(cr, counter, {304, 600, 300, 24}, 14, dim_colour, align_near, false, style_regular);
}

void draw_viewer(cairo_t* cr) {
    LauncherState& s = launcher_state();
    // The list can be re-read and become shorter, so the index is checked against it at each
    // paint.
    if (s.viewer_index < 0 || s.viewer_index >= static_cast<int>(s.screenshot_list.size()))
        return;
    const fs::path& shot = s.screenshot_list[static_cast<std::size_t>(s.viewer_index)];
    cairo_save(cr);
    set_colour(cr, 0xF0030507);
    cairo_rectangle(cr, 0, 36, 1280, 684);
    cairo_fill(cr);
    cairo_restore(cr);
    // Decoded once, when a shot is first painted; a shot that does not decode is not tried again.
    if (s.viewer_picture_path != shot) {
        // Runs on the painting thread and at full size, unlike the thumbnails. The path is stored
        // even when the surface is empty, which is what prevents another attempt at the next
        // paint.
        s.viewer_picture = decode_picture_file(shot).surface;
        s.viewer_picture_path = shot;
    }
    if (s.viewer_picture) {
        const double width = cairo_image_surface_get_width(s.viewer_picture.get());
        const double height = cairo_image_surface_get_height(s.viewer_picture.get());
        // The smaller ratio keeps the whole picture visible: 1920 x 1080 gives min(0.565, 0.625),
        // so it is 610 high and ends at y = 658, above the text line at 672.
        const double scale = std::min(610 / height, 1200 / width);
        cairo_save(cr);
        cairo_translate(cr, (1280 - width * scale) / 2, 48);
        // Without this clip the padding mode would smear the edge pixels over the rest of the
        // window.
        cairo_rectangle(cr, 0, 0, width * scale, height * scale);
        cairo_clip(cr);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, s.viewer_picture.get(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    draw_text(cr,
              format_text("{0}   ·   {1} of {2}   ·   ← → browse   ·   Esc close",
                          {path_to_utf8(shot.filename()), std::to_string(s.viewer_index + 1),
                           std::to_string(s.screenshot_list.size())}),
              {40, 672, 1200, 32}, 15, grey_colour, align_centre, false, style_regular);
}

void testing::use_thumbnail_poster(std::function<void()> post) {
    poster() = std::move(post);
}

} // namespace qor
