// The GTK 3 dialog host: renders the driver's window model (dialogs, the
// property sheet and its pages) as real windows, feeds what the user does
// back to the model and its procedures, and shows message boxes and file
// dialogs. Loaded by the driver only where a display is available.
//
// WDASE_GTK_SNAPSHOT names a PNG file: the first window shown is saved
// there once drawn and then closed as if cancelled (tests under Xvfb).
#include "setup/gtk/wdaseGtk.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Keeps GTK 3 widgets and the window model in step while a window is open. The exported functions
// build a Run on the stack, have buildView make a widget for each control that has a layout, and
// hand over to runLoop, which spins a main loop until the model says it has ended. A signal
// handler first writes what the user did into the model, then sends the matching command, and
// after() copies the whole model back to the widgets. The refreshing flag cuts the circle, since
// writing to widgets raises the same signals. g_runs lists the open windows with the innermost
// last; handlers find their run through it, so a run has to be pushed before its loop starts and
// popped before its views are deleted.
#define GTK_HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The conversion yields null for malformed UTF-16 such as a lone surrogate, and the result is then
// an empty string. The GLib buffer is freed here, so callers own only the std::string.
std::string utf8(const std::u16string& text)
{
    gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.c_str()), static_cast<glong>(text.size()),
                               nullptr, nullptr, nullptr);
    std::string out = s != nullptr ? s : "";
    g_free(s);
    return out;
}

std::u16string utf16(const char* text)
{
    // n receives the number of UTF-16 units written, which differs from the byte count of the
    // input: "é" is two bytes but one unit. Null input is treated as an empty string, so callers
    // may pass on what GTK returned without a test.
    glong n = 0;
    gunichar2* s = g_utf8_to_utf16(text != nullptr ? text : "", -1, nullptr, &n, nullptr);
    std::u16string out = s != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(s), static_cast<size_t>(n))
                                      : std::u16string();
    g_free(s);
    return out;
}

struct View;

// What a signal handler needs: the view and the control.
struct Binding {
    // Null in the bindings of sheet buttons, whose handler finds its run through g_runs instead.
    View* view;
    uint16_t id;
};

// The widgets of one model window.
struct View {
    VoDialogWindow* window = nullptr;
    GtkWidget* fixed = nullptr;
    std::map<uint16_t, GtkWidget*> widgets;   // by control id (id 0 not kept)
    // Signal handlers keep raw pointers to these, so each binding has its own heap block and its
    // address survives growth of the vector. They must outlive the widgets.
    std::vector<std::unique_ptr<Binding>> bindings;
    // The model's focus as last given to the widgets, or as the user moved
    // it: the focus is moved only when the model asks for another control,
    // never back to where it was after each change the user makes.
    uint16_t appliedFocus = 0;
};

// The state of one open window. It lives on the stack of the exported function that shows it, and
// g_runs, the handlers and the snapshot timer only borrow its address.
struct Run {
    VoDialogWindow* top = nullptr;     // the dialog, or the sheet
    // Null for a plain dialog; for a sheet it is the same object as top, kept by its own type for
    // the calls that only a sheet has.
    VoDialogSheet* sheet = nullptr;
    GtkWidget* toplevel = nullptr;
    GtkWidget* notebook = nullptr;
    std::vector<View*> views;          // the dialog's, or one per made page
    std::map<uint16_t, GtkWidget*> sheetButtons;
    std::vector<std::unique_ptr<Binding>> sheetBindings;
    // Set only while runLoop is between creating and releasing the loop; after() tests it before
    // quitting.
    GMainLoop* loop = nullptr;
    // True while code rather than the user changes the widgets. The handlers that send commands
    // return at once when they see it, otherwise a refresh would report its own writes as user
    // input.
    bool refreshing = false;
    bool drawn = false;
    int snapshotTries = 0;
};

// A procedure may open another dialog while it handles a command, so runs nest here like a stack
// and the last one is the window on top.
std::vector<Run*> g_runs;
std::string g_snapshotTaken;   // the last file a snapshot went to

void refreshAll(Run* run);
void after(Run* run);

Run* runOf(View* view)
{
    // A linear search is enough for the few windows open at once. A view whose run has not been
    // pushed yet, or is already popped, gives null, which the handlers take as a reason to do
    // nothing.
    for (Run* r : g_runs)
        for (View* v : r->views)
            if (v == view)
                return r;
    return nullptr;
}

// The one way from a page or dialog control to its procedure. Callers update the model control
// first, because the procedure may read it during send. The procedure may change any control or
// end the window, so after() then refreshes everything and checks for the end.
void sendCommand(View* view, uint16_t id, uint16_t notification)
{
    Run* run = runOf(view);
    view->window->send(VO_WM_COMMAND, voMakeCommand(id, notification), 0);
    if (run != nullptr)
        after(run);
}

void onEntryChanged(GtkEditable* editable, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    Run* run = runOf(b->view);
    // gtk_entry_set_text in refreshView raises this same signal; without the test each refresh
    // would send VO_EN_CHANGE and start another refresh.
    if (run == nullptr || run->refreshing)
        return;
    if (VoDialogControl* c = b->view->window->find(b->id)) {
        c->text = utf16(gtk_entry_get_text(GTK_ENTRY(editable)));
        sendCommand(b->view, b->id, VO_EN_CHANGE);
    }
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    Run* run = runOf(b->view);
    if (run != nullptr && !run->refreshing)
        sendCommand(b->view, b->id, VO_EN_KILLFOCUS);
    // FALSE lets GTK go on with its own focus handling for the entry, which it needs to stop the
    // cursor and redraw.
    return FALSE;
}

// The user (or a grab) moved the focus: the model follows.
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    // Both values are set together so that the next refreshView sees no difference and does not
    // grab the focus. Setting only the model's focus would look like a request from the procedure.
    b->view->window->focus = b->id;
    b->view->appliedFocus = b->id;
    return FALSE;
}

void onToggled(GtkToggleButton* button, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    Run* run = runOf(b->view);
    if (run == nullptr || run->refreshing)
        return;
    if (VoDialogControl* c = b->view->window->find(b->id)) {
        // The new state is stored before the click is sent, so the procedure already finds the
        // control toggled.
        c->checked = gtk_toggle_button_get_active(button) != 0;
        sendCommand(b->view, b->id, VO_BN_CLICKED);
    }
}

void onComboChanged(GtkComboBox* combo, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    Run* run = runOf(b->view);
    if (run == nullptr || run->refreshing)
        return;
    if (VoDialogControl* c = b->view->window->find(b->id)) {
        // For a combo with an entry this signal comes both from picking an item and from typing.
        // Picking the third item gives 2 and sends VO_CBN_SELCHANGE; typing free text gives -1 and
        // sends VO_EN_CHANGE. A plain list always sends VO_CBN_SELCHANGE, even with -1.
        c->selected = gtk_combo_box_get_active(combo);
        // The text is a fresh copy that has to be freed, or null when nothing is selected; utf16
        // turns null into an empty string and g_free accepts it.
        gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
        c->text = utf16(text);
        g_free(text);
        sendCommand(b->view, b->id, c->kind == WDASE_CTL_COMBO && c->selected < 0 ? VO_EN_CHANGE : VO_CBN_SELCHANGE);
    }
}

void onClicked(GtkButton*, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    if (Run* run = runOf(b->view); run != nullptr && !run->refreshing)
        sendCommand(b->view, b->id, VO_BN_CLICKED);
}

// Creates the widgets at their layout positions and connects their signals, but leaves state such
// as enabled, checked, items and entry text to refreshView. The caller owns the returned View and
// must delete it only after its widgets are destroyed, because the handlers point into its
// bindings.
View* buildView(VoDialogWindow* window)
{
    auto* view = new View;
    view->window = window;
    view->fixed = gtk_fixed_new();
    if (window->layout != nullptr)
        gtk_widget_set_size_request(view->fixed, window->layout->width, window->layout->height);
    for (VoDialogControl& c : window->controls) {
        const WdaseResControl* l = c.layout;
        // A control without a layout has no place on the window. It gets no widget, and since
        // later code walks the widget map, it is passed over there too.
        if (l == nullptr)
            continue;
        GtkWidget* w = nullptr;
        switch (c.kind) {
        case WDASE_CTL_LABEL:
            w = gtk_label_new(utf8(c.text).c_str());
            gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
            break;
        case WDASE_CTL_EDIT:
        case WDASE_CTL_PASSWORD:
            w = gtk_entry_new();
            if (c.kind == WDASE_CTL_PASSWORD)
                gtk_entry_set_visibility(GTK_ENTRY(w), FALSE);
            // Enter presses the window's default button (the sheet's OK).
            gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
            break;
        case WDASE_CTL_CHECK:
        // Radio controls become check buttons as well, so GTK does not clear the others of a
        // group. Which of them is on comes from the checked flags of the model.
        case WDASE_CTL_RADIO:
            w = gtk_check_button_new_with_label(utf8(c.text).c_str());
            break;
        case WDASE_CTL_COMBO:
            w = gtk_combo_box_text_new_with_entry();
            break;
        case WDASE_CTL_LIST:
            w = gtk_combo_box_text_new();
            break;
        case WDASE_CTL_BUTTON:
            w = gtk_button_new_with_label(utf8(c.text).c_str());
            break;
        case WDASE_CTL_ICON:
            w = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DND);
            break;
        // Any other kind is drawn as a frame with the control's text as its title.
        default:
            w = gtk_frame_new(utf8(c.text).c_str());
            break;
        }
        gtk_widget_set_size_request(w, l->width, l->height);
        gtk_fixed_put(GTK_FIXED(view->fixed), w, l->x, l->y);
        // Controls with id 0 are shown with the text they were built with, but they cannot be told
        // apart by id, so they get no signals and no refresh.
        if (c.id == 0)
            continue;
        view->widgets[c.id] = w;
        view->bindings.push_back(std::make_unique<Binding>(Binding{view, c.id}));
        Binding* b = view->bindings.back().get();
        if (c.kind != WDASE_CTL_LABEL && c.kind != WDASE_CTL_ICON) {
            // In a combo with an entry it is the inner entry that takes the keyboard focus, so the
            // handler goes on that child; on the combo itself it would miss the event.
            GtkWidget* focusable = c.kind == WDASE_CTL_COMBO ? gtk_bin_get_child(GTK_BIN(w)) : w;
            if (focusable != nullptr)
                g_signal_connect(focusable, "focus-in-event", G_CALLBACK(onFocusIn), b);
        }
        if (c.kind == WDASE_CTL_EDIT || c.kind == WDASE_CTL_PASSWORD) {
            g_signal_connect(w, "changed", G_CALLBACK(onEntryChanged), b);
            g_signal_connect(w, "focus-out-event", G_CALLBACK(onFocusOut), b);
        } else if (c.kind == WDASE_CTL_CHECK || c.kind == WDASE_CTL_RADIO) {
            g_signal_connect(w, "toggled", G_CALLBACK(onToggled), b);
        } else if (c.kind == WDASE_CTL_COMBO || c.kind == WDASE_CTL_LIST) {
            g_signal_connect(w, "changed", G_CALLBACK(onComboChanged), b);
        } else if (c.kind == WDASE_CTL_BUTTON) {
            g_signal_connect(w, "clicked", G_CALLBACK(onClicked), b);
        }
    }
    return view;
}

// Model to widgets.
void refreshView(View* view)
{
    // Only controls with a widget are visited. Callers hold run->refreshing while this runs,
    // because most of the setters below raise signals.
    for (auto& [id, w] : view->widgets) {
        VoDialogControl* c = view->window->find(id);
        if (c == nullptr)
            continue;
        gtk_widget_set_sensitive(w, c->enabled);
        gtk_widget_set_visible(w, c->visible);
        std::string text = utf8(c->text);
        switch (c->kind) {
        case WDASE_CTL_LABEL:
            gtk_label_set_text(GTK_LABEL(w), text.c_str());
            break;
        case WDASE_CTL_EDIT:
        case WDASE_CTL_PASSWORD:
            // Setting the text puts the cursor back to the start. This runs after each key the
            // user types, so the entry is left alone when it already shows the model's text.
            if (text != gtk_entry_get_text(GTK_ENTRY(w)))
                gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
            // A limit of 0 means that none was set, and the entry is not restricted here.
            if (c->limit != 0)
                gtk_entry_set_max_length(GTK_ENTRY(w), static_cast<gint>(c->limit));
            break;
        case WDASE_CTL_CHECK:
        case WDASE_CTL_RADIO:
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c->checked);
            break;
        case WDASE_CTL_COMBO:
        case WDASE_CTL_LIST: {
            GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(w);
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(w));
            // Clearing the list also drops the selection, so the rebuild has to come before the
            // selection is set below. The items are appended in model order, which keeps
            // c->selected valid as a row index.
            if (gtk_tree_model_iter_n_children(model, nullptr) != static_cast<gint>(c->items.size())) {
                gtk_combo_box_text_remove_all(combo);
                for (const std::u16string& item : c->items)
                    gtk_combo_box_text_append_text(combo, utf8(item).c_str());
            }
            // An index of -1 selects nothing.
            gtk_combo_box_set_active(GTK_COMBO_BOX(w), c->selected);
            // With no item selected the model's text is free text, so it goes into the entry by
            // hand. With an item selected GTK fills the entry from that item.
            if (c->kind == WDASE_CTL_COMBO && c->selected < 0) {
                GtkWidget* entry = gtk_bin_get_child(GTK_BIN(w));
                if (text != gtk_entry_get_text(GTK_ENTRY(entry)))
                    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
            }
            break;
        }
        case WDASE_CTL_BUTTON:
            gtk_button_set_label(GTK_BUTTON(w), text.c_str());
            break;
        default:
            break;
        }
    }
    if (view->window->focus != 0 && view->window->focus != view->appliedFocus) {
        // The control asked for may have no widget here. appliedFocus then stays as it was, and
        // the request is tried again at the next refresh.
        auto it = view->widgets.find(view->window->focus);
        if (it != view->widgets.end()) {
            // Recorded before the grab, since the grab can run focus handlers right away.
            view->appliedFocus = view->window->focus;
            gtk_widget_grab_focus(it->second);
        }
    }
}

void addSheetButton(Run* run, GtkWidget* box, VoDialogControl& c);

void refreshAll(Run* run)
{
    // The flag is a plain bool, not a counter: it is false on return whatever it was on entry.
    // Code that wants signals ignored for longer must set it after this call.
    run->refreshing = true;
    for (View* v : run->views)
        refreshView(v);
    if (run->sheet != nullptr) {
        // Only the enabled state of the sheet's buttons follows the model; their labels stay as
        // addSheetButton made them.
        for (VoDialogControl& c : run->sheet->controls) {
            auto it = run->sheetButtons.find(c.id);
            if (it != run->sheetButtons.end())
                gtk_widget_set_sensitive(it->second, c.enabled);
        }
    }
    run->refreshing = false;
}

void after(Run* run)
{
    refreshAll(run);
    // The loop is quit rather than the window destroyed, because this often runs inside a signal
    // handler of a widget in that window. runLoop destroys it once the loop has returned.
    if (run->top->ended && run->loop != nullptr)
        g_main_loop_quit(run->loop);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    if (run->sheet != nullptr) {
        // The sheet decides for itself whether a cancel ends it. If it does not, after() only
        // refreshes and the window stays open.
        run->sheet->cancel();
    } else {
        run->top->send(VO_WM_COMMAND, voMakeCommand(VO_IDCANCEL, VO_BN_CLICKED), 0);
        // A procedure may ignore the cancel command. Closing the window still has to end a plain
        // dialog, so it is then ended here with the value 0.
        if (!run->top->ended) {
            run->top->ended = true;
            run->top->endValue = 0;
        }
    }
    after(run);
    // TRUE keeps GTK from destroying the window on its own, which would leave runLoop with a dead
    // toplevel.
    return TRUE;
}

gboolean onDrawn(GtkWidget*, cairo_t*, gpointer data)
{
    static_cast<Run*>(data)->drawn = true;
    return FALSE;
}

// Saves the window once it has been drawn (tried again on a busy machine),
// then closes it as cancelled.
gboolean takeSnapshot(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    const char* path = std::getenv("WDASE_GTK_SNAPSHOT");
    GdkWindow* gw = gtk_widget_get_window(run->toplevel);
    bool saved = false;
    // Reading the pixels before the first draw would not give the finished window, so an undrawn
    // window counts as a failed try.
    if (path != nullptr && gw != nullptr && run->drawn) {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
        if (shot != nullptr) {
            saved = gdk_pixbuf_save(shot, path, "png", nullptr, nullptr) != 0;
            g_object_unref(shot);
        }
    }
    // The timer fires every 300 ms and the 100th failed try is the last, so after about 30 seconds
    // the window is closed even without a picture and a test run cannot hang.
    if (!saved && ++run->snapshotTries < 100)
        return G_SOURCE_CONTINUE;
    // Takes the same path as the user closing the window. The widget and event arguments are not
    // used there, so null will do.
    onDelete(nullptr, nullptr, run);
    return G_SOURCE_REMOVE;
}

void runLoop(Run* run)
{
    g_signal_connect(run->toplevel, "delete-event", G_CALLBACK(onDelete), run);
    gtk_window_set_modal(GTK_WINDOW(run->toplevel), TRUE);
    gtk_window_set_position(GTK_WINDOW(run->toplevel), GTK_WIN_POS_CENTER);
    // The run is already in g_runs at this point, so the entry before the last is the window this
    // one was opened from and should stay above.
    if (g_runs.size() > 1)
        gtk_window_set_transient_for(GTK_WINDOW(run->toplevel), GTK_WINDOW(g_runs[g_runs.size() - 2]->toplevel));
    // Shows every widget, including those the model has hidden. The refresh must follow so that it
    // hides them again and fills in the state that buildView left out.
    gtk_widget_show_all(run->toplevel);
    refreshAll(run);
    const char* snapshot = std::getenv("WDASE_GTK_SNAPSHOT");
    if (snapshot != nullptr && *snapshot != 0 && g_snapshotTaken != snapshot) {
        // Noted before the loop starts, so a dialog opened from this one does not overwrite the
        // picture. A different file name in the variable allows one more snapshot.
        g_snapshotTaken = snapshot;
        // Connected to run after the window's own draw handler, so drawn means that the contents
        // have been painted.
        g_signal_connect_after(run->toplevel, "draw", G_CALLBACK(onDrawn), run);
        g_timeout_add(300, takeSnapshot, run);
    }
    run->loop = g_main_loop_new(nullptr, FALSE);
    // The model may have ended before the loop exists, and a quit at that time has no loop to act
    // on. Running it then would wait for an end that has already happened.
    if (!run->top->ended)
        g_main_loop_run(run->loop);
    g_main_loop_unref(run->loop);
    run->loop = nullptr;
    // Tearing the window down emits signals (a notebook switches pages as
    // they go): the model is done with them.
    run->refreshing = true;
    gtk_widget_destroy(run->toplevel);
    // Handles what the destroy left in the queue, so that the window is gone from the screen
    // before control returns to the driver.
    while (gtk_events_pending())
        gtk_main_iteration();
}

void onSheetButton(GtkButton*, gpointer data)
{
    auto* b = static_cast<Binding*>(data);
    // The binding has no view to search by. The windows are modal, so a click on a sheet button
    // belongs to the innermost run.
    Run* run = g_runs.empty() ? nullptr : g_runs.back();
    if (run == nullptr || run->sheet == nullptr || run->refreshing)
        return;
    // The command goes to the sheet itself, not to the page being shown.
    run->sheet->send(VO_WM_COMMAND, voMakeCommand(b->id, VO_BN_CLICKED), 0);
    after(run);
}

void addSheetButton(Run* run, GtkWidget* box, VoDialogControl& c)
{
    GtkWidget* button = gtk_button_new_with_label(utf8(c.text).c_str());
    // Packing from the end puts the first button added at the far right, so the order of calls
    // reads from right to left.
    gtk_box_pack_end(GTK_BOX(box), button, FALSE, FALSE, 4);
    // Entries activate the default widget on Enter, which is what makes Enter press OK. The button
    // has to be allowed as default before the window accepts it.
    if (c.id == VO_IDOK) {
        gtk_widget_set_can_default(button, TRUE);
        gtk_window_set_default(GTK_WINDOW(run->toplevel), button);
    }
    run->sheetButtons[c.id] = button;
    run->sheetBindings.push_back(std::make_unique<Binding>(Binding{nullptr, c.id}));
    g_signal_connect(button, "clicked", G_CALLBACK(onSheetButton), run->sheetBindings.back().get());
}

void showPage(Run* run, int index)
{
    VoSheetPage& page = run->sheet->pages[static_cast<size_t>(index)];
    // A page is built once, at its first showing. A non-null view marks it as built, and a page
    // that has no window yet is left empty.
    if (page.window == nullptr || page.window->view != nullptr)
        return;
    View* view = buildView(page.window);
    page.window->view = view;
    run->views.push_back(view);
    // The holder at this index was added by wdaseGtkRunSheet, one for each page in the same order,
    // so page and tab share the index.
    GtkWidget* holder = gtk_notebook_get_nth_page(GTK_NOTEBOOK(run->notebook), index);
    gtk_container_add(GTK_CONTAINER(holder), view->fixed);
    gtk_widget_show_all(holder);
}

void onSwitchPage(GtkNotebook* notebook, GtkWidget*, guint index, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    if (run->refreshing)
        return;
    // Asked before anything is built, so a refusal by the old page leaves the new one untouched.
    if (!run->sheet->activate(static_cast<int>(index))) {
        // The page being left refused: stay on it.
        run->refreshing = true;
        // This handler runs before the notebook's own one, which does the actual switch. Stopping
        // the signal here therefore keeps the old page in front.
        g_signal_stop_emission_by_name(notebook, "switch-page");
        run->refreshing = false;
        return;
    }
    // Showing a new page makes all its widgets visible, so after() has to follow to hide and fill
    // them as the model says.
    showPage(run, static_cast<int>(index));
    after(run);
}

} // namespace

GTK_HOST_EXPORT int wdaseGtkAvailable(void)
{
    // GTK is initialised on the first call only; later calls return the remembered answer, even if
    // the display has changed since.
    static int available = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return available;
}

GTK_HOST_EXPORT void wdaseGtkRunDialog(VoDialogWindow* dialog)
{
    Run run;
    run.top = dialog;
    run.toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (dialog->layout != nullptr && dialog->layout->caption != nullptr)
        gtk_window_set_title(GTK_WINDOW(run.toplevel), utf8(dialog->layout->caption).c_str());
    View* view = buildView(dialog);
    run.views.push_back(view);
    gtk_container_add(GTK_CONTAINER(run.toplevel), view->fixed);
    // Pushed before runLoop, which looks up the parent window in g_runs, and before any event can
    // reach a handler.
    g_runs.push_back(&run);
    runLoop(&run);
    g_runs.pop_back();
    // runLoop has destroyed the widgets by now, so no handler can still use the view's bindings.
    delete view;
}

GTK_HOST_EXPORT void wdaseGtkRunSheet(VoDialogSheet* sheet)
{
    Run run;
    run.top = sheet;
    run.sheet = sheet;
    run.toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(run.toplevel), utf8(sheet->caption).c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    run.notebook = gtk_notebook_new();
    for (VoSheetPage& page : sheet->pages) {
        // Each page starts as an empty box, which gives the notebook all its tabs at once while
        // the contents wait for showPage.
        GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_notebook_append_page(GTK_NOTEBOOK(run.notebook), holder, gtk_label_new(utf8(page.title).c_str()));
    }
    gtk_box_pack_start(GTK_BOX(box), run.notebook, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    // Apply, Cancel, OK from the right; buttons pages add go left of them.
    std::vector<VoDialogControl*> order;
    // With a page button Help beside the three, they are added as Apply, Cancel, OK, Help and so
    // read Help, OK, Cancel, Apply from left to right. A button the sheet does not have is left
    // out.
    for (uint16_t id : {VO_SHEET_APPLY, static_cast<uint16_t>(VO_IDCANCEL), static_cast<uint16_t>(VO_IDOK)})
        if (VoDialogControl* c = sheet->find(id))
            order.push_back(c);
    for (VoDialogControl& c : sheet->controls)
        if (c.id != VO_SHEET_APPLY && c.id != VO_IDCANCEL && c.id != VO_IDOK)
            order.push_back(&c);
    for (VoDialogControl* c : order)
        addSheetButton(&run, buttons, *c);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 4);
    gtk_container_add(GTK_CONTAINER(run.toplevel), box);
    g_runs.push_back(&run);
    showPage(&run, sheet->active < 0 ? 0 : sheet->active);
    // Connected after the pages are in place, so that a switch the notebook makes while being
    // filled does not reach activate().
    g_signal_connect(run.notebook, "switch-page", G_CALLBACK(onSwitchPage), &run);
    runLoop(&run);
    g_runs.pop_back();
    for (View* v : run.views) {
        // Cleared because showPage takes a non-null view as already built; a later run of the same
        // sheet must build its pages anew.
        v->window->view = nullptr;
        delete v;
    }
}

namespace {

// What the widgets of a view show, one control a line ("ID text" for
// entries, labels, buttons and combo boxes, "ID checked|unchecked" for check
// boxes), read back from the widgets themselves. A password field shows
// only whether it holds anything ("***"), never the secret or its length:
// the file outlives the dialog.
std::string shownTexts(View* view)
{
    std::string out;
    // The map is ordered by id, so the lines come out in ascending id order whatever the order of
    // the controls on the window.
    for (auto& [id, w] : view->widgets) {
        VoDialogControl* c = view->window->find(id);
        if (c == nullptr)
            continue;
        std::string text;
        switch (c->kind) {
        case WDASE_CTL_EDIT:
            text = gtk_entry_get_text(GTK_ENTRY(w));
            break;
        case WDASE_CTL_PASSWORD:
            text = gtk_entry_get_text_length(GTK_ENTRY(w)) != 0 ? "***" : "";
            break;
        case WDASE_CTL_LABEL:
            text = gtk_label_get_text(GTK_LABEL(w));
            break;
        case WDASE_CTL_BUTTON:
            text = gtk_button_get_label(GTK_BUTTON(w)) != nullptr ? gtk_button_get_label(GTK_BUTTON(w)) : "";
            break;
        case WDASE_CTL_CHECK:
        case WDASE_CTL_RADIO:
            text = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? "checked" : "unchecked";
            break;
        case WDASE_CTL_COMBO:
        case WDASE_CTL_LIST: {
            // Null when there is no active text; a combo then falls back to its inner entry, while
            // a list gives an empty text.
            gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
            if (t == nullptr && c->kind == WDASE_CTL_COMBO)
                text = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(w))));
            else if (t != nullptr)
                text = t;
            g_free(t);
            break;
        }
        default:
            // Continues the loop, not the switch: icons and frames get no line at all.
            continue;
        }
        // An edit field with id 101 that shows "abc" gives the line "101 abc".
        out += std::to_string(id) + " " + text + "\n";
    }
    return out;
}

} // namespace

GTK_HOST_EXPORT int wdaseGtkSnapshot(VoDialogWindow* window, const char* path)
{
    // A window of its own showing the model as it stands; nothing is sent
    // to the procedure, so the dialog goes on as before.
    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window->layout != nullptr && window->layout->caption != nullptr)
        gtk_window_set_title(GTK_WINDOW(toplevel), utf8(window->layout->caption).c_str());
    Run run;
    run.top = window;
    run.toplevel = toplevel;
    // The window may be on screen at this moment with a view of its own. That pointer is put back
    // at the end, since the running sheet still relies on it.
    void* previousView = window->view;
    View* view = buildView(window);
    window->view = view;
    run.views.push_back(view);
    gtk_container_add(GTK_CONTAINER(toplevel), view->fixed);
    g_signal_connect_after(toplevel, "draw", G_CALLBACK(onDrawn), &run);
    gtk_window_set_position(GTK_WINDOW(toplevel), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(toplevel);
    g_runs.push_back(&run);
    // Has to come before the flag is raised below, because refreshAll clears it on the way out.
    refreshAll(&run);
    // Focus and other events while it is shown reach no procedure.
    run.refreshing = true;
    bool saved = false;
    // Drawn within a few seconds even on a busy machine.
    for (int tries = 0; tries < 300 && !saved; ++tries) {
        while (gtk_events_pending())
            gtk_main_iteration();
        GdkWindow* gw = gtk_widget_get_window(toplevel);
        if (run.drawn && gw != nullptr) {
            if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw),
                                                             gdk_window_get_height(gw))) {
                saved = gdk_pixbuf_save(shot, path, "png", nullptr, nullptr) != 0;
                g_object_unref(shot);
            }
        }
        // The pause of 10 ms over at most 300 rounds gives the window about three seconds to
        // appear, without keeping the processor busy.
        if (!saved)
            g_usleep(10000);
    }
    // Beside the picture, PATH.txt: what its fields show.
    if (saved) {
        // Read while the widgets still exist. The result is 1 only if both the picture and the
        // text file were written.
        const std::string texts = shownTexts(view);
        saved = g_file_set_contents((std::string(path) + ".txt").c_str(), texts.c_str(),
                                    static_cast<gssize>(texts.size()), nullptr) != 0;
    }
    // Popped before the widgets are destroyed: runOf then finds no run for the view, so signals
    // raised by the teardown send nothing to the procedure.
    g_runs.pop_back();
    gtk_widget_destroy(toplevel);
    while (gtk_events_pending())
        gtk_main_iteration();
    window->view = previousView;
    delete view;
    return saved ? 1 : 0;
}

GTK_HOST_EXPORT int wdaseGtkMessageBox(const char16_t* text, const char16_t* title, uint32_t flags)
{
    // The low four bits of flags choose the buttons and the next four the icon. For example, 0x34
    // gives Yes and No with a warning icon; values not listed fall back to OK and the information
    // icon.
    GtkButtonsType buttons = (flags & 0xF) == VO_MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                             : (flags & 0xF) == 4          ? GTK_BUTTONS_YES_NO
                                                           : GTK_BUTTONS_OK;
    GtkMessageType type = (flags & 0xF0) == 0x10 ? GTK_MESSAGE_ERROR
                          : (flags & 0xF0) == 0x30 ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
    GtkWindow* parent = g_runs.empty() ? nullptr : GTK_WINDOW(g_runs.back()->toplevel);
    // The text is passed as an argument of "%s", so a percent sign in a message is shown as it is
    // and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s",
                                            utf8(text != nullptr ? text : u"").c_str());
    gtk_window_set_title(GTK_WINDOW(box), utf8(title != nullptr ? title : u"").c_str());
    gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // Closing the box without a button gives another response and so returns VO_IDCANCEL, even for
    // a box that has only OK.
    switch (response) {
    case GTK_RESPONSE_OK:
        return VO_IDOK;
    case GTK_RESPONSE_YES:
        return 6;
    case GTK_RESPONSE_NO:
        return 7;
    default:
        return VO_IDCANCEL;
    }
}

GTK_HOST_EXPORT int wdaseGtkOpenFile(const char16_t* title, const char16_t* filter, uint32_t flags,
                                     char16_t* buffer, std::size_t units)
{
    bool mustExist = (flags & VO_OFN_FILEMUSTEXIST) != 0;
    GtkWindow* parent = g_runs.empty() ? nullptr : GTK_WINDOW(g_runs.back()->toplevel);
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        utf8(title != nullptr ? title : u"").c_str(), parent,
        mustExist ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        mustExist ? "_Open" : "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // Pairs of description and pattern, each ended by a zero.
    for (const char16_t* p = filter; p != nullptr && *p != 0;) {
        // For "Text\0*.txt\0\0" the first round reads the name "Text" and the pattern "*.txt",
        // each step skipping the zero as well; the next round meets the closing zero and ends the
        // loop.
        std::u16string name(p);
        p += name.size() + 1;
        std::u16string pattern(p);
        p += pattern.size() + 1;
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, utf8(name).c_str());
        gtk_file_filter_add_pattern(f, utf8(pattern).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
    }
    // The buffer serves both ways: a name in it on entry is preselected, and the chosen path
    // replaces it on success.
    if (buffer != nullptr && buffer[0] != 0)
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), utf8(buffer).c_str());
    int chosen = 0;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        std::u16string path = utf16(name);
        g_free(name);
        // The strict comparison keeps one unit for the closing zero. With units at 260 a path of
        // 259 units fits; one of 260 is not copied, the buffer stays as it was and the result is
        // 0, as for a cancel.
        if (buffer != nullptr && path.size() < units) {
            path.copy(buffer, path.size());
            // copy() writes no terminator, so it is added here.
            buffer[path.size()] = 0;
            chosen = 1;
        }
    }
    gtk_widget_destroy(chooser);
    return chosen;
}
