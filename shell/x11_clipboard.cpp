#include "shell/x11_clipboard.h"

#include "shell/copy_answer.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The atoms the writer speaks, in the order of ATOM_NAMES.
enum Atom : std::size_t { CLIPBOARD, TARGETS, TIMESTAMP, UTF8_STRING, TEXT, STRING, STAMP, COUNT };
constexpr std::array<const char*, Atom::COUNT> ATOM_NAMES = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "TEXT", "STRING",
    // The property the window changes on itself to learn the server's time.
    "_NUBELA_VEZO_STAMP"};

// Property headers and the request that carries them, within the server's request limit.
constexpr std::size_t REQUEST_OVERHEAD = 64;

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Taking a selection needs the time of an event from the server (ICCCM 2.1: never CurrentTime),
// so a copy goes:
//
//   copy: zero-length change of STAMP on the window --> waiting for its PropertyNotify
//   PropertyNotify(time): SetSelectionOwner(time), GetSelectionOwner --> owner is us: true
//                                                                    --> otherwise: false
//   SelectionClear: another client took the clipboard; the text is dropped
class X11Clipboard final : public QObject, public ClipboardWriter {
  public:
    X11Clipboard(xcb_connection_t* connection, xcb_window_t window,
                 std::array<xcb_atom_t, Atom::COUNT> atoms)
        : connection_(connection),
          window_(window),
          atoms_(atoms),
          maxBytes_(std::size_t(xcb_get_maximum_request_length(connection)) * 4 - REQUEST_OVERHEAD),
          readable_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
        connect(&readable_, &QSocketNotifier::activated, this, &X11Clipboard::processEvents);
    }

    ~X11Clipboard() override {
        readable_.setEnabled(false);
        xcb_destroy_window(connection_, window_);
        xcb_disconnect(connection_);
    }

    void copy(const std::string& text, std::function<void(bool copied)> copied) override {
        answer_.owe(std::move(copied));
        wanted_ = text;
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_[STAMP],
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection_);
        if (xcb_connection_has_error(connection_)) answer_.give(false);
    }

    bool connected() const override { return !xcb_connection_has_error(connection_); }

  private:
    void processEvents() {
        // Also the events read while waiting for a reply, which the notifier does not see.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const Reply<xcb_generic_event_t> owned(event);
            switch (event->response_type & 0x7f) {
                case XCB_PROPERTY_NOTIFY:
                    stamped(*reinterpret_cast<xcb_property_notify_event_t*>(event));
                    break;
                case XCB_SELECTION_REQUEST:
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                    break;
                case XCB_SELECTION_CLEAR:
                    if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection ==
                        atoms_[CLIPBOARD]) {
                        text_.reset();
                    }
                    break;
                default:
                    break;
            }
        }
        xcb_flush(connection_);
        if (xcb_connection_has_error(connection_)) {
            readable_.setEnabled(false);
            text_.reset();
            answer_.give(false);
        }
    }

    void stamped(const xcb_property_notify_event_t& event) {
        if (event.window != window_ || event.atom != atoms_[STAMP] || !answer_.owed()) return;
        xcb_set_selection_owner(connection_, window_, atoms_[CLIPBOARD], event.time);
        const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atoms_[CLIPBOARD]), nullptr));
        const bool ours = owner && owner->owner == window_;
        if (ours) {
            text_ = std::move(wanted_);
            since_ = event.time;
        }
        answer_.give(ours);
        // The reply may have come after events that are now queued unseen.
        QMetaObject::invokeMethod(this, &X11Clipboard::processEvents, Qt::QueuedConnection);
    }

    // The text in the target's form, or nothing when the target is refused.
    std::optional<std::string> converted(xcb_atom_t target, xcb_atom_t& type) const {
        if (target == atoms_[UTF8_STRING] || target == atoms_[TEXT]) {
            type = atoms_[UTF8_STRING];
            return *text_;
        }
        if (target == atoms_[STRING] && isAscii(*text_)) {
            type = XCB_ATOM_STRING;
            return *text_;
        }
        return std::nullopt;
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Obsolete clients name no property: the target's name is used then (ICCCM 2.2).
        const xcb_atom_t property =
            request.property == XCB_ATOM_NONE ? request.target : request.property;
        const bool owned = request.selection == atoms_[CLIPBOARD] && text_ &&
                           (request.time == XCB_CURRENT_TIME || request.time >= since_);
        bool answered = false;
        if (owned && request.target == atoms_[TARGETS]) {
            const std::array<xcb_atom_t, 5> targets = {atoms_[TARGETS], atoms_[TIMESTAMP],
                                                       atoms_[UTF8_STRING], atoms_[TEXT],
                                                       atoms_[STRING]};
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, targets.size(), targets.data());
            answered = true;
        } else if (owned && request.target == atoms_[TIMESTAMP]) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &since_);
            answered = true;
        } else if (owned) {
            xcb_atom_t type = XCB_ATOM_NONE;
            const auto bytes = converted(request.target, type);
            if (bytes && bytes->size() <= maxBytes_) {
                xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    type, 8, std::uint32_t(bytes->size()), bytes->data());
                answered = true;
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(connection_, false, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
    std::array<xcb_atom_t, Atom::COUNT> atoms_;
    std::size_t maxBytes_;
    QSocketNotifier readable_;
    // The text offered while the window owns the clipboard, and since when it does.
    std::optional<std::string> text_;
    xcb_timestamp_t since_ = XCB_CURRENT_TIME;
    // The text of the copy whose answer is owed.
    std::string wanted_;
    CopyAnswer answer_{this};
};

}  // namespace

std::unique_ptr<ClipboardWriter> connectX11Clipboard() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }

    std::array<xcb_intern_atom_cookie_t, Atom::COUNT> cookies{};
    for (std::size_t i = 0; i < Atom::COUNT; ++i) {
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(ATOM_NAMES[i])),
                                     ATOM_NAMES[i]);
    }
    std::array<xcb_atom_t, Atom::COUNT> atoms{};
    for (std::size_t i = 0; i < Atom::COUNT; ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr));
        if (!reply) {
            xcb_disconnect(connection);
            return nullptr;
        }
        atoms[i] = reply->atom;
    }

    // Never mapped: it only holds the selection and hears about its own property changes.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(connection);
    return std::make_unique<X11Clipboard>(connection, window, atoms);
}

}  // namespace shell
