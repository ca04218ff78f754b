/*
 * Takes the controller through a launch and a menu opening, then hands over the menu's text. A
 * shared step tells the poll handler what a handled poll leads to: opening the menu, printing it,
 * or nothing more. Opening and printing run as posted tasks, which do nothing if the delegate is
 * gone.
 */
#include "controller/MenuPrintout.hpp"

#include "controller/MenuPrinter.hpp"

namespace hearthmill {

namespace {

enum class Step { launchPoll, menuOpen, done };

struct Printout {
    // Weak, because the delegate's poll handler holds this struct; a shared pointer here would
    // keep both alive.
    std::weak_ptr<AppDelegate> delegate;
    EventLoop* loop = nullptr;
    MenuPrintout::Finish finish;
    Step step = Step::launchPoll;
};

void print(const std::shared_ptr<Printout>& p) {
    p->step = Step::done;
    p->loop->postToMain([p] {
        auto delegate = p->delegate.lock();
        if (!delegate) {
            return;
        }
        // Read once, before the menu is closed, so the text and the exit status describe the same
        // state.
        const AppMenuState state = delegate->currentState();
        const std::string text = menuAsText(delegate->menuLayout(state));
        delegate->menuDidClose();
        delegate->render();
        p->finish(text, state.is<AppMenuState::Payload>() ? 0 : 1);
    });
}

void openMenu(const std::shared_ptr<Printout>& p) {
    p->step = Step::menuOpen;
    p->loop->postToMain([p] {
        auto delegate = p->delegate.lock();
        if (!delegate) {
            return;
        }
        delegate->menuWillOpen();
        // Served from the snapshot, or dropped: nothing more to wait for.
        if (!delegate->pollInFlight()) {
            print(p);
        }
    });
}

} // namespace

void MenuPrintout::start(const std::shared_ptr<AppDelegate>& delegate, EventLoop& loop,
                         Finish finish) {
    auto p = std::make_shared<Printout>(Printout{delegate, &loop, std::move(finish)});
    delegate->onPollHandled = [p] {
        switch (p->step) {
        case Step::launchPoll:
            openMenu(p);
            return;
        case Step::menuOpen:
            print(p);
            return;
        case Step::done:
            return;
        }
    };
    // Comes last, so that the launch poll finds the handler in place.
    delegate->applicationDidFinishLaunching(false);
}

} // namespace hearthmill
