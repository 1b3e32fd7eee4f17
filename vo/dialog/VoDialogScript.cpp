// The headless dialog host: script lines played on the window model.
#include "vo/dialog/VoDialogScript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Plays a text script against real dialog procedures and logs the outcome line by line. load()
// cuts the script into lines, and dialogBox() or propertySheet() opens a window and lets play()
// feed the lines to act(), which changes the control model and sends the matching notification.
// Nested dialogs share one line cursor, so an inner dialog consumes the lines that follow the one
// that opened it. Answers for message boxes and file dialogs are queued by script lines and taken
// later, so they must stand before the action that needs them.
uint16_t parseId(const std::string& text, std::string* rest = nullptr)
{
    std::size_t space = text.find(' ');
    unsigned long id = std::strtoul(text.substr(0, space).c_str(), nullptr, 0);
    if (rest != nullptr)
        *rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    return static_cast<uint16_t>(id);
}

std::string describe(const VoDialogControl& c)
{
    std::string line = "control " + std::to_string(c.id);
    // Only a non-empty password is masked, so a dump still tells an empty field from a filled one
    // without logging the secret.
    bool hidden = c.kind == WDASE_CTL_PASSWORD && !c.text.empty();
    line += " text=\"" + (hidden ? std::string("***") : voDialogUtf8(c.text)) + "\"";
    line += c.enabled ? " enabled" : " disabled";
    if (!c.visible)
        line += " hidden";
    if (c.kind == WDASE_CTL_CHECK || c.kind == WDASE_CTL_RADIO)
        line += c.checked ? " checked" : " unchecked";
    if (c.kind == WDASE_CTL_COMBO || c.kind == WDASE_CTL_LIST)
        line += " items=" + std::to_string(c.items.size());
    return line;
}

} // namespace

VoScriptDialogHost::VoScriptDialogHost(const std::string& script, std::string logPath)
    : m_logPath(std::move(logPath))
{
    load(script);
}

// Starts over completely: unused answers of the previous script are dropped with its lines, so
// they can't reach a later dialog. The log is kept.
void VoScriptDialogHost::load(const std::string& script)
{
    m_lines.clear();
    m_next = 0;
    m_boxAnswers.clear();
    m_fileAnswers.clear();
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        // Trailing spaces and the carriage return of CRLF files go, so "set 5 abc  " types "abc";
        // a value can't end in a space.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#')
            continue;
        m_lines.push_back(line.substr(start));
    }
}

VoScriptDialogHost* VoScriptDialogHost::fromEnvironment()
{
    const char* path = std::getenv("WDASE_DIALOG_SCRIPT");
    if (path == nullptr || *path == 0)
        return nullptr;
    const char* log = std::getenv("WDASE_DIALOG_LOG");
    // The caller owns the host. It starts with no lines, as begin() reads the file when the first
    // dialog opens.
    auto* host = new VoScriptDialogHost(std::string(), log != nullptr ? log : "");
    if (host != nullptr)
        host->m_scriptPath = path;
    return host;
}

// Counts open dialogs in m_depth, even when there is no script file. Each caller must lower the
// count again on every way out, or the script would not be read afresh for the next outermost
// dialog.
void VoScriptDialogHost::begin()
{
    // A script file is read afresh for each dialog the user opens, so a
    // process can play one script after another.
    if (m_depth++ != 0 || m_scriptPath.empty())
        return;
    std::ifstream in(m_scriptPath);
    std::stringstream text;
    // A file that can't be opened gives an empty script, so the dialog is cancelled at once.
    if (in)
        text << in.rdbuf();
    load(text.str());
}

void VoScriptDialogHost::write(const std::string& line)
{
    m_log += line;
    m_log += '\n';
    if (m_logPath.empty())
        return;
    // Opening and closing the file for each line gets the line out of the process at once, so the
    // log holds everything up to a crash.
    if (FILE* f = std::fopen(m_logPath.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

intptr_t VoScriptDialogHost::dialogBox(VoWindow parent, uint32_t templateId, VoDialogProc procedure,
                                       intptr_t parameter)
{
    VoDialogWindow* window = voMakeDialogWindow(VO_WINDOW_DIALOG, templateId, procedure, parameter,
                                                static_cast<VoDialogWindow*>(parent));
    // This exit comes before begin(), so there is no depth to undo and nothing is logged.
    if (window == nullptr || window->layout == nullptr) {
        delete window;
        return -1;
    }
    begin();
    write("dialog " + std::to_string(templateId) + " opened");
    // The procedure fills its controls before the first script line acts on them. If it ends the
    // dialog here, play() consumes no line.
    window->send(VO_WM_INITDIALOG, 0, parameter);
    play(window, nullptr);
    --m_depth;
    // Read before the window is deleted. The window is this method's own, unlike the sheet in
    // propertySheet(), which stays with the caller.
    intptr_t value = window->endValue;
    write("dialog " + std::to_string(templateId) + " ended " + std::to_string(value));
    delete window;
    return value;
}

int VoScriptDialogHost::propertySheet(VoDialogSheet* sheet)
{
    begin();
    write("sheet opened");
    // If the first page refuses to show, the result is -1 and no "sheet ended" line follows "sheet
    // opened".
    if (!sheet->activate(0)) {
        --m_depth;
        return -1;
    }
    write("page 0 shown " + std::to_string(sheet->pages[0].templateId));
    play(sheet, sheet);
    --m_depth;
    write(sheet->result == 1 ? "sheet ended ok" : "sheet ended cancel");
    return sheet->result;
}

void VoScriptDialogHost::play(VoDialogWindow* window, VoDialogSheet* sheet)
{
    while (!window->ended && m_next < m_lines.size()) {
        // The cursor moves on before the line is played, because the action may open a nested
        // dialog whose own play() continues from m_next.
        const std::string& line = m_lines[m_next++];
        std::size_t space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        act(window, sheet, verb, rest);
    }
    if (window->ended)
        return;
    // Out of script: the user closes the dialog.
    write("script: ended, cancelling");
    if (sheet != nullptr) {
        sheet->cancel();
        return;
    }
    window->send(VO_WM_COMMAND, voMakeCommand(VO_IDCANCEL, VO_BN_CLICKED), 0);
    // A procedure may ignore the cancel command; the dialog is then ended with 0 so that the
    // caller always gets control back.
    if (!window->ended)
        voEndDialog(window, 0);
}

void VoScriptDialogHost::act(VoDialogWindow* window, VoDialogSheet* sheet, const std::string& verb,
                             const std::string& rest)
{
    // Controls are on the active page of a sheet, buttons also on the sheet.
    VoDialogWindow* target = sheet != nullptr ? sheet->activePage() : window;
    std::string arg;
    // Parsed for every verb, though only those naming a control use it. The base is detected, so
    // "0x10 abc" gives id 16 and arg "abc", while "010" gives 8.
    uint16_t id = parseId(rest, &arg);
    auto find = [&](uint16_t which) -> VoDialogControl* {
        VoDialogControl* c = target != nullptr ? target->find(which) : nullptr;
        if (c == nullptr)
            write("script: no control " + std::to_string(which));
        return c;
    };
    if (verb == "set") {
        if (VoDialogControl* c = find(id)) {
            std::u16string text = voDialogUtf16(arg);
            // A limit of 0 means no limit; otherwise the text is cut in UTF-16 units, as typing
            // into a limited field would do.
            if (c->limit != 0 && text.size() > c->limit)
                text.resize(c->limit);
            // Stored before the notification, so that the procedure reads the new text when it
            // handles the change.
            c->text = text;
            target->send(VO_WM_COMMAND, voMakeCommand(id, VO_EN_CHANGE), 0);
        }
    } else if (verb == "leave") {
        if (find(id) != nullptr)
            target->send(VO_WM_COMMAND, voMakeCommand(id, VO_EN_KILLFOCUS), 0);
    } else if (verb == "check") {
        if (VoDialogControl* c = find(id)) {
            // Anything but exactly "0" checks the box, even a missing argument.
            c->checked = arg != "0";
            target->send(VO_WM_COMMAND, voMakeCommand(id, VO_BN_CLICKED), 0);
        }
    } else if (verb == "select") {
        if (find(id) != nullptr) {
            // A negative result means no item matched; that is logged and the procedure gets no
            // selection change.
            if (voComboSelectString(target, id, voDialogUtf16(arg).c_str()) < 0)
                write("script: no item \"" + arg + "\" in " + std::to_string(id));
            else
                target->send(VO_WM_COMMAND, voMakeCommand(id, VO_CBN_SELCHANGE), 0);
        }
    } else if (verb == "click") {
        // The sheet's own controls are tried first, so an id found on both goes to the sheet and
        // not to the page.
        if (sheet != nullptr && sheet->find(id) != nullptr)
            sheet->send(VO_WM_COMMAND, voMakeCommand(id, VO_BN_CLICKED), 0);
        else if (VoDialogControl* c = find(id))
            target->send(VO_WM_COMMAND, voMakeCommand(c->id, VO_BN_CLICKED), 0);
    } else if (verb == "page" && sheet != nullptr) {
        int index = std::atoi(rest.c_str());
        // The page list is indexed only after activate() has accepted the number. Text that isn't
        // a number reads as page 0.
        if (sheet->activate(index))
            write("page " + std::to_string(index) + " shown " +
                  std::to_string(sheet->pages[static_cast<std::size_t>(index)].templateId));
        else
            write("script: page " + rest + " refused");
    } else if (verb == "apply" && sheet != nullptr) {
        if (!sheet->apply())
            write("script: apply refused");
    } else if (verb == "ok") {
        if (sheet != nullptr) {
            if (!sheet->ok())
                write("script: ok refused");
        } else {
            window->send(VO_WM_COMMAND, voMakeCommand(VO_IDOK, VO_BN_CLICKED), 0);
        }
    } else if (verb == "cancel") {
        if (sheet != nullptr)
            sheet->cancel();
        else
            window->send(VO_WM_COMMAND, voMakeCommand(VO_IDCANCEL, VO_BN_CLICKED), 0);
    } else if (verb == "dump") {
        dump(target);
    } else if (verb == "box") {
        // Queued, not used at once: "box 7" before "click 1" answers the first box which that
        // click raises.
        m_boxAnswers.push_back(std::atoi(rest.c_str()));
    } else if (verb == "file") {
        m_fileAnswers.push_back(rest);
    } else if (verb == "file-cancel") {
        // An empty entry stands for cancel in openFileName(), so a "file" line without a path
        // cancels as well.
        m_fileAnswers.emplace_back();
    } else if (verb == "snapshot") {
        if (!m_snapshot)
            write("script: no host draws windows for " + rest);
        else if (target == nullptr || !m_snapshot(target, rest))
            write("script: snapshot " + rest + " not saved");
        else
            write("snapshot " + rest);
    } else {
        write("script: cannot play \"" + verb + (rest.empty() ? "" : " " + rest) + "\"");
    }
}

void VoScriptDialogHost::dump(VoDialogWindow* window)
{
    if (window == nullptr)
        return;
    write("dump");
    // Controls with id 0 are left out, as no script line could tell them apart.
    for (const VoDialogControl& c : window->controls)
        if (c.id != 0)
            write(describe(c));
}

int VoScriptDialogHost::messageBox(VoWindow, const char16_t* text, const char16_t* title, uint32_t)
{
    write("box " + voDialogUtf8(title != nullptr ? title : u"") + ": " + voDialogUtf8(text != nullptr ? text : u""));
    if (m_boxAnswers.empty())
        return VO_IDOK;
    // Answers are used in script order, one for each box; once they run out, every box is answered
    // with OK.
    int answer = m_boxAnswers.front();
    m_boxAnswers.erase(m_boxAnswers.begin());
    return answer;
}

int VoScriptDialogHost::openFileName(VoWindow, const char16_t* title, const char16_t*, uint32_t,
                                     char16_t* buffer, std::size_t units)
{
    std::string answer;
    if (!m_fileAnswers.empty()) {
        answer = m_fileAnswers.front();
        m_fileAnswers.erase(m_fileAnswers.begin());
    }
    write("file " + voDialogUtf8(title != nullptr ? title : u"") + ": " + (answer.empty() ? "cancel" : answer));
    if (answer.empty() || buffer == nullptr || units == 0)
        return 0;
    std::u16string path = voDialogUtf16(answer);
    // The zero needs a unit too: 260 units hold a path of at most 259. A longer one returns 0 like
    // a cancel, though the log already shows the path.
    if (path.size() >= units)
        return 0;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return 1;
}
