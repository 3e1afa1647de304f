#pragma once
// WebPanel: the panel of the browser pages, doing what the panel window and the user-interface thread
// do in the tray program. Its refresh thread runs the unchanged panel refresh against the web document
// whenever the sampler ticks or something changed; the requests of the pages (Expand, Hide, the
// configuration page) run one at a time with the refresh, as they would on one user-interface thread.
#include "model/traffic_model.h"
#include "model/traffic_totals.h"
#include "panel/panel_external.h"
#include "panel/panel_refresh.h"
#include "web/web_panel_document.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

class PageTemplates;
class SettingsStore;

class WebPanel final : public PanelActions, public PanelNotifier, public UserMessages {
public:
    // `settings` keeps the option word "Flags" (may be null); `pictureQuery` goes after picture URLs.
    WebPanel(TrafficModel& model, PanelCapture& capture, PageTemplates& templates, SettingsStore* settings,
             std::uint32_t flags, std::string pictureQuery);
    ~WebPanel() override;
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    // Starts and stops the refresh thread; the first refresh builds the page.
    void start();
    void stop();

    TrafficModel& model() { return model_; }
    WebPanelDocument& document() { return document_; }
    TrafficTotals& totals() { return totals_; }

    // What the pages ask for.
    void expand(std::int32_t n);
    struct HideQuestion {
        String name; // empty when no item is shown at that position
        String question;
    };
    // The page sends the row it showed the item in and the name it showed there (may be empty).
    HideQuestion hideQuestion(std::uint32_t c, const std::string& shownName);
    void hide(const String& name);
    void unhide(const String& name);
    std::vector<String> hiddenNames();
    // Replaces the option bits the configuration page edits, keeps the others, saves and rebuilds.
    void setOptions(std::uint32_t bits);
    static constexpr std::uint32_t kPageOptionBits =
        option_flag::kAlternativeStyle | option_flag::kShowInternetAddress | option_flag::kNoProcessNames;

    // PanelActions
    void showPanel(int /*show*/) override {} // the page closes itself
    void toggleExpand(std::uint32_t index) override { capture_.toggleExpand(index); }
    bool askYesNo(const char* /*text*/) override { return false; } // the page asks with confirm()
    void hiddenItemsChanged() override {} // the configuration page reads the list when it is opened
    void refreshPanel() override { requestRefresh(); }
    std::uint32_t flags() override { return flags_.load(); }
    void setFlags(std::uint32_t flags) override;
    void startDrag() override {} // a browser tab is not dragged by its page
    void stopDrag() override {}
    // The page's handlers run in the browser, never inside a call of ours: nothing to wait for.
    void postCall(std::int32_t id, std::optional<std::int32_t> argument) override
    {
        external_.invoke(id, argument);
    }

    // PanelNotifier: once per sampler tick, and after a change of the capture.
    void postRefresh() override;

    // UserMessages: shown in the open pages rather than in a box.
    void showWarning(const char* text) override { document_.notice(text); }

private:
    void requestRefresh();
    void refreshLoop();

    TrafficModel& model_;
    PanelCapture& capture_;
    SettingsStore* settings_;
    std::atomic<std::uint32_t> flags_;
    WebPanelDocument document_;
    PanelRefresh refresh_;
    PanelExternal external_;
    TrafficTotals totals_;

    // The names the pages were asked to hide, by the spelling the pages know (valid UTF-8).
    static constexpr std::size_t kAskedNamesKept = 64;
    std::map<std::string, String> askedNames_;

    std::mutex userInterface_; // one request or refresh at a time
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool refreshWanted_ = false;
    bool stopping_ = false;
    std::thread refresher_;
};

} // namespace nivo
