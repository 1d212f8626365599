// A minimal JUCE window, cross-built like Wendlow.exe, that shows whether a
// window under Wine gets what JUCE's message loop gives it: a juce::Timer, a
// callAsync, repaints reaching the screen, and the display's vertical blank
// by which JUCE's Windows peer hands repaints to the system.
//
//   window_probe.exe LOGFILE SECONDS
//
// The window paints its left box grey until the timer has ticked and its right
// box grey until the callAsync has run, each green after; it writes what
// happened into LOGFILE as it goes and quits after SECONDS.
#include <juce_gui_basics/juce_gui_basics.h>

#include <windows.h>
#include <dxgi.h>

namespace
{
juce::File logFile;

void note (const juce::String& line)
{
    logFile.appendText (juce::String (juce::Time::getMillisecondCounter()) + " " + line + "\n");
}

// What the window's peer sees of the display outputs: it starts the thread
// that waits for each vertical blank only for an output on the window's monitor.
void noteDisplayOutputs (HWND window)
{
    auto monitor = MonitorFromWindow (window, MONITOR_DEFAULTTONULL);
    note ("window monitor " + juce::String::toHexString ((juce::pointer_sized_int) monitor));

    IDXGIFactory* factory = nullptr;

    if (FAILED (CreateDXGIFactory (__uuidof (IDXGIFactory), (void**) &factory)) || factory == nullptr)
    {
        note ("dxgi: no factory");
        return;
    }

    IDXGIAdapter* adapter = nullptr;

    for (UINT a = 0; factory->EnumAdapters (a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a)
    {
        IDXGIOutput* output = nullptr;
        UINT o = 0;

        for (; adapter->EnumOutputs (o, &output) != DXGI_ERROR_NOT_FOUND; ++o)
        {
            DXGI_OUTPUT_DESC desc {};
            output->GetDesc (&desc);
            note ("dxgi: adapter " + juce::String (a) + " output " + juce::String (o)
                  + " attached " + juce::String ((int) desc.AttachedToDesktop)
                  + " monitor " + juce::String::toHexString ((juce::pointer_sized_int) desc.Monitor));
            output->Release();
        }

        note ("dxgi: adapter " + juce::String (a) + " has " + juce::String (o) + " outputs");
        adapter->Release();
    }

    factory->Release();
}

class ProbeContent final : public juce::Component,
                           private juce::Timer,
                           private juce::ComponentPeer::VBlankListener
{
public:
    ProbeContent()
    {
        setSize (400, 200);
        juce::MessageManager::callAsync ([this] { note ("callAsync ran"); asyncRan = true; repaint(); });
        startTimer (33);
    }

    ~ProbeContent() override
    {
        if (peer != nullptr)
            peer->removeVBlankListener (this);
    }

    void parentHierarchyChanged() override
    {
        if (peer == nullptr && (peer = getPeer()) != nullptr)
        {
            peer->addVBlankListener (this);
            noteDisplayOutputs ((HWND) peer->getNativeHandle());
        }
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;

        if (paints <= 3 || paints % 30 == 0)
            note ("paint " + juce::String (paints) + " ticks " + juce::String (ticks));

        g.fillAll (juce::Colours::black);
        g.setColour (ticks > 0 ? juce::Colours::lime : juce::Colours::grey);
        g.fillRect (20, 20, 160, 160);
        g.setColour (asyncRan ? juce::Colours::lime : juce::Colours::grey);
        g.fillRect (220, 20, 160, 160);
    }

private:
    void timerCallback() override
    {
        ++ticks;

        if (ticks <= 3 || ticks % 30 == 0)
            note ("tick " + juce::String (ticks) + " vblanks " + juce::String (vblanks));

        repaint();
    }

    void onVBlank() override
    {
        if (++vblanks <= 3)
            note ("vblank " + juce::String (vblanks));
    }

    juce::ComponentPeer* peer = nullptr;
    int ticks = 0, paints = 0, vblanks = 0;
    bool asyncRan = false;
};

class ProbeApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Window probe"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String& commandLine) override
    {
        auto arguments = juce::StringArray::fromTokens (commandLine, true);
        arguments.trim();

        for (auto& argument : arguments)
            argument = argument.unquoted();

        logFile = juce::File (arguments[0]);
        logFile.replaceWithText ({});
        note ("started");

        juce::Timer::callAfterDelay (juce::jmax (1, arguments[1].getIntValue()) * 1000,
                                     [] { note ("quitting"); quit(); });

        window = std::make_unique<juce::DocumentWindow> ("Window probe", juce::Colours::black,
                                                         juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (false);
        window->setContentOwned (new ProbeContent(), true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

// The probe links the JUCE objects of Wendlow.exe, built under a plug-in's
// settings, where START_JUCE_APPLICATION is refused: it starts as the
// plug-in's own program does, with the application's factory and the entry point.
JUCE_CREATE_APPLICATION_DEFINE (ProbeApplication)
JUCE_MAIN_FUNCTION_DEFINITION
