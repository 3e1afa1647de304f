#include "web/web_panel.h"

#include "model/hidden_item_list.h"
#include "settings/settings_store.h"
#include "web/json_text.h"

#include <algorithm>

namespace nivo {

namespace {

// A browser page sizes itself.
class NoSizing final : public PanelSizing {
public:
    void setControlRect(std::int32_t /*left*/, std::int32_t /*top*/, std::int32_t /*right*/,
                        std::int32_t /*bottom*/) override
    {
    }
    void sizeHiddenWindow(std::int32_t /*width*/, std::int32_t /*height*/) override {}
    void resizePanel(std::int32_t /*width*/, std::int32_t /*height*/) override {}
};

} // namespace

WebPanel::WebPanel(TrafficModel& model, PanelCapture& capture, PageTemplates& templates,
                   SettingsStore* settings, std::uint32_t flags, std::string pictureQuery)
    : model_(model), capture_(capture), settings_(settings), flags_(flags),
      document_(model, std::move(pictureQuery)), refresh_(model, &capture.hiddenItems(), templates),
      external_(model, &capture.hiddenItems(), *this)
{
}

WebPanel::~WebPanel()
{
    stop();
}

void WebPanel::start()
{
    if (refresher_.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        stopping_ = false;
        refreshWanted_ = true;
    }
    refresher_ = std::thread([this] { refreshLoop(); });
}

void WebPanel::stop()
{
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (refresher_.joinable())
        refresher_.join();
    document_.endAll();
}

void WebPanel::requestRefresh()
{
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        refreshWanted_ = true;
    }
    wake_.notify_all();
}

void WebPanel::postRefresh()
{
    totals_.addCompletedSecond(model_);
    requestRefresh();
}

void WebPanel::refreshLoop()
{
    NoSizing sizing;
    bool first = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(wakeLock_);
            wake_.wait(guard, [this] { return refreshWanted_ || stopping_; });
            if (stopping_)
                return;
            refreshWanted_ = false;
        }
        std::lock_guard<std::mutex> userInterface(userInterface_);
        WebPanelDocument::Update update(document_);
        refresh_.refreshPanel(first, flags_.load(), document_, sizing);
        first = false;
    }
}

void WebPanel::expand(std::int32_t n)
{
    std::lock_guard<std::mutex> userInterface(userInterface_);
    external_.invoke(kExternalExpand, n);
}

// A new item comes first in its adapter's list and moves the rows below it down; the page learns of it
// with the next refresh, so a double click may name a row that now shows another item. The name the
// page showed decides: the question is about that item while it is shown, and there is none once it
// is not.
WebPanel::HideQuestion WebPanel::hideQuestion(std::uint32_t c, const std::string& shownName)
{
    std::lock_guard<std::mutex> userInterface(userInterface_);
    HideQuestion question;
    const std::vector<String> names = external_.visibleItemNames();
    if (shownName.empty()) {
        if (c < names.size())
            question.name = names[c];
    } else {
        const auto shown = std::find_if(names.begin(), names.end(), [&](const String& name) {
            return validUtf8(name.str()) == shownName;
        });
        if (shown != names.end())
            question.name = *shown;
    }
    if (!question.name.empty()) {
        question.question = PanelExternal::hidePrompt(question.name);
        if (askedNames_.size() >= kAskedNamesKept)
            askedNames_.clear();
        askedNames_[validUtf8(question.name.str())] = question.name;
    }
    return question;
}

// The page knows a name as valid UTF-8 only; the name asked about last under that spelling is hidden.
void WebPanel::hide(const String& name)
{
    std::lock_guard<std::mutex> userInterface(userInterface_);
    const auto asked = askedNames_.find(name.str());
    external_.hideConfirmed(asked != askedNames_.end() ? asked->second : name);
}

// Every hidden name the page shows under this spelling is shown again.
void WebPanel::unhide(const String& name)
{
    std::lock_guard<std::mutex> userInterface(userInterface_);
    HiddenItemList& hidden = capture_.hiddenItems();
    for (const String& hiddenName : hidden.names()) {
        if (validUtf8(hiddenName.str()) == name.str())
            hidden.unhideItem(hiddenName.view());
    }
    hidden.saveHiddenList();
    requestRefresh();
}

std::vector<String> WebPanel::hiddenNames()
{
    return capture_.hiddenItems().names();
}

void WebPanel::setFlags(std::uint32_t flags)
{
    flags_.store(flags);
    model_.setFlags(flags);
    if (settings_)
        settings_->setInt("Flags", static_cast<std::int32_t>(flags));
}

void WebPanel::setOptions(std::uint32_t bits)
{
    std::lock_guard<std::mutex> userInterface(userInterface_);
    const std::uint32_t flags = (flags_.load() & ~kPageOptionBits) | (bits & kPageOptionBits);
    if (flags == flags_.load())
        return;
    setFlags(flags);
    // The style is in the page text itself: build it anew.
    refresh_.clearSignature();
    requestRefresh();
}

} // namespace nivo
