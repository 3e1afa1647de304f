#pragma once
// The pieces of the program that plug into the application shell. The shell runs the start-up and
// shut-down steps in their fixed order and calls each piece at its step; a piece that is missing
// (a null pointer in `ApplicationParts`) makes its steps do nothing.
#include "base/string.h"
#include "update/auto_updater.h"

#include <cstdint>
#include <vector>

namespace nivo {

// The crash reporter, a program-wide object that outlives the application.
class CrashReporterPart {
public:
    virtual ~CrashReporterPart() = default;
    // A null application name means the version resource's "InternalName".
    virtual void configure(int iconId, const char* host, const char* path, const char* applicationName,
                           const char* extraText) = 0;
    // The host once the settings are open (they may name another than the build's); start-up calls it
    // before any other thread of the program runs.
    virtual void setReportHost(const char* host) = 0;
};

// The automatic update check.
class UpdatePart {
public:
    virtual ~UpdatePart() = default;
    virtual void start(const UpdateCheckRequest& request) = 0;
    // The local short date and time of the last check, joined by a space; empty when unknown.
    virtual String lastCheckText() = 0;
    // Ends a running check; the application calls it as it is destroyed, once its settings are closed.
    virtual void stop() = 0;
    // Exit was chosen: an update question on screen closes as No, and no other one is shown.
    virtual void withdrawQuestions() = 0;
};

// The traffic engine as the shell drives it: the traffic model, the capture manager and the meters.
// The capture manager binds the network and process libraries as it starts and releases them as it
// stops, so the shell has no step of its own for them.
class MonitoringPart {
public:
    virtual ~MonitoringPart() = default;
    virtual void applyFlags(std::uint32_t flags) = 0; // the option word, at start-up and after each change
    virtual void startModel() = 0;
    virtual void startCapture() = 0;
    virtual void createMeters() = 0; // the disk meter, then the CPU meter
    virtual void refreshAddresses() = 0;
    virtual void stopCapture() = 0;
    virtual void stopModel() = 0;
};

// The names the user hid from the panel (the capture manager's hidden-item list).
class HiddenItemsPart {
public:
    virtual ~HiddenItemsPart() = default;
    virtual std::vector<String> names() = 0;   // in list order, read under the list's lock
    virtual void unhide(const char* name) = 0; // and saves the list
};

// The panel window.
class PanelPart {
public:
    virtual ~PanelPart() = default;
    virtual void showPanel(int show) = 0;
    virtual void resizePanel(int width, int height) = 0;
    virtual void refreshPanel(bool rebuild) = 0;
    virtual void closePanel() = 0;
    virtual void abandonWaits() = 0; // ends a wait for the browser control now running (exit)
};

struct ApplicationParts {
    CrashReporterPart* crashReporter = nullptr;
    UpdatePart* updater = nullptr;
    MonitoringPart* monitoring = nullptr;
    HiddenItemsPart* hiddenItems = nullptr;
    PanelPart* panel = nullptr;
};

} // namespace nivo
