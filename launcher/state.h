// The launcher's one state record. Only the window's thread touches it, except `job` (its own atomics
// and lock) and the gallery's pictures (under thumbnail_lock).
#pragma once

#include "frontkit/bindings.h"
#include "frontkit/settings.h"
#include "host/process.h"
#include "host/window.h"
#include "launcher/disc_folder.h"
#include "launcher/focus.h"
#include "launcher/jobs.h"
#include "launcher/launcher_ini.h"
#include "launcher/memory_card.h"
#include "launcher/pictures.h"
#include "launcher/play_page.h"
#include "launcher/wizard.h"

#include <cairo.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qor {

// Pages of the navigation column, in its order.
enum LauncherPage : std::int32_t {
    page_play = 0,
    page_settings = 1,
    page_controls = 2,
    page_memory_card = 3,
    page_screenshots = 4,
    page_setup = 5,
    page_about = 6
};

// The design canvas every position and size is given in.
inline constexpr float canvas_width = 1280;
inline constexpr float canvas_height = 720;

struct LauncherState {
    std::unique_ptr<host::Window> window;
    float scale = 1.0f;
    std::int32_t client_width = 0, client_height = 0;
    InstallPaths paths;
    LauncherIni ini;
    Settings settings;
    bool first_run = false;
    bool wizard_open = false;
    std::int32_t wizard_step = wizard_welcome;
    std::int32_t page = page_play;
    std::int32_t focus_id = -1;
    bool focus_in_nav = true;
    std::vector<FocusItem> focus_items;
    JobState job;
    std::int32_t prepare_status = prepare_unknown;
    bool play_pending = false;
    std::shared_ptr<host::Child> game_process;                    // shared with the waiter thread
    std::optional<std::filesystem::file_time_type> game_log_time; // native.log's, before the game started
    double game_started = 0;
    std::string play_error;
    std::string wizard_message;
    std::filesystem::path verify_target; // where the fresh copy under verify goes once it matched
    std::vector<DiscDrive> drives;
    double last_drive_scan = -10.0;
    std::string toast_text;
    double toast_time = -10.0;
    std::int32_t armed_backup = -1;
    std::vector<FolderSummary> card_saves, backups;
    std::vector<std::filesystem::path> screenshot_list;
    std::int32_t viewer_index = -1;
    std::int32_t screenshot_scroll = 0;
    bool pad_connected = false;
    std::int32_t recommended_resolution = 3;
    std::int32_t monitor_width = 1920, monitor_height = 1080;
    bool dirty = true;
    std::int32_t last_mouse_x = -1, last_mouse_y = -1;
    std::int32_t caption_hover = 0; // 0 none, 1 minimise, 2 close
    // The gallery's pictures: the loader thread fills thumbnails, undecodable and newest_picture under the
    // lock.
    std::mutex thumbnail_lock;
    std::map<std::filesystem::path, Surface> thumbnails;
    std::set<std::filesystem::path> undecodable; // read but not decoded: not tried again
    Surface newest_picture;
    std::filesystem::path newest_picture_path; // the shot newest_picture was made from
    std::thread thumbnail_thread;
    Surface viewer_picture;
    std::filesystem::path viewer_picture_path; // set also when that shot could not be decoded
    Surface backdrop;                          // the cached backdrop of the client size
    std::int32_t folder_check_code = 1;
    std::string folder_check_message;
    std::filesystem::path settings_path;
    Bindings bindings{};
    std::int32_t capture_row = -1;
    std::int32_t capture_slot = 0;
    bool capture_pad = false;
    double capture_started = 0;
    Surface back_buffer; // kept between paints, made again only when the client size changes
    std::int32_t back_width = 0, back_height = 0;
};

// The one state of the process.
LauncherState& launcher_state();
// A fresh state, for each start of the launcher's entry (tests start it more than once).
void reset_launcher_state();

} // namespace qor
