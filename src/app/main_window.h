#pragma once
// MainWindow: a top-level window class of the program's own, registered under a fresh class name per
// process, whose procedure routes messages to virtual operations. `run` creates it and runs the
// message loop. Windows only.
#include "base/string.h"
#include "base/window_object.h"

namespace nivo {

class MainWindow : public WindowObject {
public:
    MainWindow() = default;
    ~MainWindow() override;

    // Registers the class, creates the window and runs the message loop; the loop's result, or 0 when
    // the window could not be made.
    int run(HINSTANCE instance, int showCommand, HWND parent);

    void close() { SendMessageA(window_, WM_CLOSE, 0, 0); }
    const String& className() const { return className_; }

protected:
    [[nodiscard]] virtual bool registerClass() { return registerWindowClass(className_.c_str(), 0, 0, 0); }
    [[nodiscard]] virtual bool createWindow()
    {
        return createMainWindow(className_.c_str(), "Halvo", nullptr) != nullptr;
    }
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT onCreate() { return 0; }
    virtual LRESULT onCommand(int /*id*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }
    virtual LRESULT onClose();
    virtual LRESULT onDestroy();

    [[nodiscard]] bool registerWindowClass(const char* className, int iconId, int smallIconId, int menuId);
    HWND createMainWindow(const char* className, const char* title, HMENU menu);
    int runMessageLoop();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT route(UINT message, WPARAM wParam, LPARAM lParam);
    void makeClassName();

    HWND parent_ = nullptr;
    String className_;
    bool registered_ = false;
};

} // namespace nivo
