// Dialog templates of the setup and the logon dialog: controls with their ids,
// kinds, places and texts. Places are pixels from the top left of the page.
#include "res/wdaseR.h"

// Holds the dialog pages as constant tables and hands them out by number. Each page is an array of
// controls plus a WdaseResDialog that gives its number, title, size, array and control count;
// kDialogs gathers the pages, and wdaseResDialog searches that list. A new page therefore needs
// all three: the array, the dialog entry and a place in kDialogs. Nothing here computes a layout,
// so moving or adding a row means changing the places below it and the page height by hand.
#define RES_EXPORT __attribute__((visibility("default")))

namespace {

// Each row gives id, kind, x, y, width, height and text. Labels with id 0 share that id, so an id
// cannot single one of them out. Rows are 32 pixels apart, and a label sits 4 pixels below the top
// of its field (16 against 12) because it is 22 high and the field 26. Fields end at 230 + 250 =
// 480, which leaves 20 pixels on a page 500 wide.
const WdaseResControl kDialog1Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Network library:"},
    {334, WDASE_CTL_COMBO, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Network address:"},
    {335, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"User ID:"},
    {301, WDASE_CTL_EDIT, 230, 76, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Password:"},
    {302, WDASE_CTL_PASSWORD, 230, 108, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Database:"},
    {304, WDASE_CTL_COMBO, 230, 140, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 176, 210, 22, u"Options:"},
    {351, WDASE_CTL_EDIT, 230, 172, 250, 26, u""},
    {1, WDASE_CTL_BUTTON, 10, 204, 140, 28, u"OK"},
    {2, WDASE_CTL_BUTTON, 160, 204, 140, 28, u"Cancel"},
    {9, WDASE_CTL_BUTTON, 310, 204, 140, 28, u"Help"},
};
// The count is taken from the array's size, so an added control is included without further
// change; the sizeof must name the same array as the pointer before it. The height is not derived:
// the buttons end at 204 + 28 = 232, and 252 leaves 20 pixels below them.
const WdaseResDialog kDialog1 = {1, u"Logon to Adaptive Server Enterprise", 500, 252, kDialog1Controls, sizeof kDialog1Controls / sizeof kDialog1Controls[0]};

// Ids have a meaning only together with the page: 334 is a combo box on the logon page and a label
// here, and 304 is a combo box there and an edit field here. The labels for the directory settings
// and the notes have ids of their own, so they can be addressed singly, unlike the labels with id
// 0.
const WdaseResControl kDialog2Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Data source name:"},
    {401, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Description:"},
    {402, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {403, WDASE_CTL_LABEL, 10, 76, 470, 22, u"(a new name renames the data source when it is saved)"},
    {334, WDASE_CTL_LABEL, 10, 106, 210, 22, u"Network address:"},
    {335, WDASE_CTL_EDIT, 230, 102, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 138, 210, 22, u"Interfaces file:"},
    {363, WDASE_CTL_EDIT, 230, 134, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 170, 210, 22, u"Server name:"},
    {364, WDASE_CTL_EDIT, 230, 166, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 202, 210, 22, u"Database name:"},
    {304, WDASE_CTL_EDIT, 230, 198, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 234, 210, 22, u"Failover network address:"},
    {337, WDASE_CTL_EDIT, 230, 230, 250, 26, u""},
    {356, WDASE_CTL_CHECK, 10, 262, 470, 24, u"Use a directory service"},
    {353, WDASE_CTL_LABEL, 10, 296, 210, 22, u"Directory URL:"},
    {354, WDASE_CTL_EDIT, 230, 292, 250, 26, u""},
    {355, WDASE_CTL_LABEL, 10, 324, 470, 22, u"(the directory service names the server)"},
    {357, WDASE_CTL_LABEL, 10, 354, 210, 22, u"Directory user:"},
    {358, WDASE_CTL_EDIT, 230, 350, 250, 26, u""},
    {359, WDASE_CTL_LABEL, 10, 382, 470, 22, u"(the directory password is asked at connect)"},
};
// The last note ends at 382 + 22 = 404, so 14 pixels stay free below it.
const WdaseResDialog kDialog2 = {2, u"General", 500, 418, kDialog2Controls, sizeof kDialog2Controls / sizeof kDialog2Controls[0]};

// Two spacings meet here: the eleven field rows are 32 pixels apart, from 12 to 332, and the check
// boxes from 364 on are 30 apart. A field row inserted above moves all the check boxes and the
// button by 32.
const WdaseResControl kDialog3Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Database list:"},
    {306, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Application name:"},
    {307, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Workstation ID:"},
    {310, WDASE_CTL_EDIT, 230, 76, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Character set:"},
    {309, WDASE_CTL_EDIT, 230, 108, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Language:"},
    {312, WDASE_CTL_EDIT, 230, 140, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 176, 210, 22, u"Initialization string:"},
    {323, WDASE_CTL_EDIT, 230, 172, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 208, 210, 22, u"Default long data buffer length:"},
    {328, WDASE_CTL_EDIT, 230, 204, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 240, 210, 22, u"Raiserror position behavior:"},
    {329, WDASE_CTL_LIST, 230, 236, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 272, 210, 22, u"Report code-page conversion errors:"},
    {381, WDASE_CTL_LIST, 230, 268, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 304, 210, 22, u"XA open string parameters:"},
    {332, WDASE_CTL_EDIT, 230, 300, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 336, 210, 22, u"Distributed transaction model:"},
    {333, WDASE_CTL_LIST, 230, 332, 250, 26, u""},
    {322, WDASE_CTL_CHECK, 10, 364, 470, 24, u"Application using threads"},
    {324, WDASE_CTL_CHECK, 10, 394, 470, 24, u"Enable quoted identifiers"},
    {331, WDASE_CTL_CHECK, 10, 424, 470, 24, u"Enable describe parameter"},
    {367, WDASE_CTL_CHECK, 10, 454, 470, 24, u"Truncate time type fractions"},
    {338, WDASE_CTL_CHECK, 10, 484, 470, 24, u"Tightly coupled transactions"},
    {318, WDASE_CTL_BUTTON, 10, 514, 160, 28, u"Translate..."},
};
// The button ends at 514 + 28 = 542, inside the height of 560.
const WdaseResDialog kDialog3 = {3, u"Advanced", 500, 560, kDialog3Controls, sizeof kDialog3Controls / sizeof kDialog3Controls[0]};

// Methods are chosen from lists, while the sizes are edit fields, so the template itself puts no
// limit on what is typed there.
const WdaseResControl kDialog4Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Prepare method:"},
    {315, WDASE_CTL_LIST, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Select method:"},
    {316, WDASE_CTL_LIST, 230, 44, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Fetch array size:"},
    {308, WDASE_CTL_EDIT, 230, 76, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Cursor cache size:"},
    {321, WDASE_CTL_EDIT, 230, 108, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Packet size:"},
    {317, WDASE_CTL_EDIT, 230, 140, 250, 26, u""},
};
// The fifth field ends at 140 + 26 = 166, which leaves 16 pixels.
const WdaseResDialog kDialog4 = {4, u"Performance", 500, 182, kDialog4Controls, sizeof kDialog4Controls / sizeof kDialog4Controls[0]};

// Field 351 is also on the logon page, under the label "Options:". Labels 360 and 361 carry the
// same text, so the id is what tells them apart.
const WdaseResControl kDialog5Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Login timeout:"},
    {393, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Query timeout:"},
    {394, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {352, WDASE_CTL_CHECK, 10, 76, 470, 24, u"Use the TLS add-on"},
    {0, WDASE_CTL_LABEL, 10, 110, 210, 22, u"TLS add-on options:"},
    {351, WDASE_CTL_EDIT, 230, 106, 250, 26, u""},
    {360, WDASE_CTL_LABEL, 10, 138, 470, 22, u"(TLS add-on)"},
    {361, WDASE_CTL_LABEL, 10, 164, 470, 22, u"(TLS add-on)"},
};
// The last label ends at 164 + 22 = 186, and the height of 200 leaves 14 pixels.
const WdaseResDialog kDialog5 = {5, u"Connection", 500, 200, kDialog5Controls, sizeof kDialog5Controls / sizeof kDialog5Controls[0]};

// Field 337 is on the General page too, with the same label, so code that reads or fills it has to
// handle both pages. The two check boxes take 30 pixels each, which puts the next field at 140 +
// 60 = 200.
const WdaseResControl kDialog8Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Alternate servers:"},
    {378, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Failover network address:"},
    {337, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Failover mode:"},
    {395, WDASE_CTL_LIST, 230, 76, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Failover granularity:"},
    {396, WDASE_CTL_LIST, 230, 108, 250, 26, u""},
    {397, WDASE_CTL_CHECK, 10, 140, 470, 24, u"Failover preconnect"},
    {377, WDASE_CTL_CHECK, 10, 170, 470, 24, u"Load balancing"},
    {0, WDASE_CTL_LABEL, 10, 204, 210, 22, u"Connection retry count:"},
    {379, WDASE_CTL_EDIT, 230, 200, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 236, 210, 22, u"Connection retry delay:"},
    {380, WDASE_CTL_EDIT, 230, 232, 250, 26, u""},
};
// The page number is 8, though this is the sixth entry of kDialogs; the number, not the position,
// is what callers ask for.
const WdaseResDialog kDialog8 = {8, u"Failover", 500, 274, kDialog8Controls, sizeof kDialog8Controls / sizeof kDialog8Controls[0]};

// The icons are 32 pixels high and 32 apart, so they touch one another in a column at the left.
// The text lines start at x 60, clear of the icons' right edge at 42, and step by 26. The order on
// the page follows y and not the ids: 606 stands above 605, and 616 between 609 and 610.
const WdaseResControl kDialog10Controls[] = {
    {601, WDASE_CTL_ICON, 10, 15, 32, 32, u""},
    {602, WDASE_CTL_ICON, 10, 47, 32, 32, u""},
    {603, WDASE_CTL_ICON, 10, 79, 32, 32, u""},
    {604, WDASE_CTL_ICON, 10, 111, 32, 32, u""},
    {606, WDASE_CTL_LABEL, 60, 12, 420, 22, u""},
    {605, WDASE_CTL_LABEL, 60, 38, 420, 22, u""},
    {607, WDASE_CTL_LABEL, 60, 64, 420, 22, u""},
    {608, WDASE_CTL_LABEL, 60, 90, 420, 22, u""},
    {609, WDASE_CTL_LABEL, 60, 116, 420, 22, u""},
    {616, WDASE_CTL_LABEL, 60, 142, 420, 22, u""},
    {610, WDASE_CTL_LABEL, 60, 168, 420, 22, u""},
    {611, WDASE_CTL_LABEL, 60, 194, 420, 22, u""},
};
// The eighth line ends at 194 + 22 = 216, so another line at y 220 would need a height above 230.
const WdaseResDialog kDialog10 = {10, u"About", 500, 230, kDialog10Controls, sizeof kDialog10Controls / sizeof kDialog10Controls[0]};

// Field 301 is the user id on the logon page as well. The trust store password uses the password
// kind, as the logon password does, and not the plain edit kind.
const WdaseResControl kDialog12Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"User ID:"},
    {301, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Authentication method:"},
    {383, WDASE_CTL_LIST, 230, 44, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Service principal name:"},
    {384, WDASE_CTL_EDIT, 230, 76, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"GSS client library:"},
    {385, WDASE_CTL_EDIT, 230, 108, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Encryption method:"},
    {388, WDASE_CTL_LIST, 230, 140, 250, 26, u""},
    {392, WDASE_CTL_CHECK, 10, 172, 470, 24, u"Validate server certificate"},
    {0, WDASE_CTL_LABEL, 10, 206, 210, 22, u"Trust store:"},
    {389, WDASE_CTL_EDIT, 230, 202, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 238, 210, 22, u"Trust store password:"},
    {390, WDASE_CTL_PASSWORD, 230, 234, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 270, 210, 22, u"Host name in certificate:"},
    {391, WDASE_CTL_EDIT, 230, 266, 250, 26, u""},
};
// The last field ends at 266 + 26 = 292, which leaves 16 pixels.
const WdaseResDialog kDialog12 = {12, u"Security", 500, 308, kDialog12Controls, sizeof kDialog12Controls / sizeof kDialog12Controls[0]};

// Labels have their own ids here, each one below that of its field (504 and 505, 506 and 507, 508
// and 509), so a label can be addressed along with its field.
const WdaseResControl kDialog13Controls[] = {
    {502, WDASE_CTL_CHECK, 10, 12, 470, 24, u"Connection pooling"},
    {503, WDASE_CTL_CHECK, 10, 42, 470, 24, u"Reset connections"},
    {504, WDASE_CTL_LABEL, 10, 76, 210, 22, u"Load balance timeout:"},
    {505, WDASE_CTL_EDIT, 230, 72, 250, 26, u""},
    {506, WDASE_CTL_LABEL, 10, 108, 210, 22, u"Maximum pool size:"},
    {507, WDASE_CTL_EDIT, 230, 104, 250, 26, u""},
    {508, WDASE_CTL_LABEL, 10, 140, 210, 22, u"Minimum pool size:"},
    {509, WDASE_CTL_EDIT, 230, 136, 250, 26, u""},
};
// The third field ends at 136 + 26 = 162, with 16 pixels left below.
const WdaseResDialog kDialog13 = {13, u"Pooling", 500, 178, kDialog13Controls, sizeof kDialog13Controls / sizeof kDialog13Controls[0]};

// Buttons 709, 710 and 711 have the ids of the action buttons on pages 15, 16 and 17, so a handler
// has to know which page a click came from. At 150 wide with gaps of 10, the three fill the row
// from 10 to 480.
const WdaseResControl kDialog14Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Bulk binary threshold (KB):"},
    {729, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Bulk character threshold (KB):"},
    {730, WDASE_CTL_EDIT, 230, 44, 250, 26, u""},
    {701, WDASE_CTL_CHECK, 10, 76, 470, 24, u"Enable bulk load"},
    {0, WDASE_CTL_LABEL, 10, 110, 210, 22, u"Batch size:"},
    {712, WDASE_CTL_EDIT, 230, 106, 250, 26, u""},
    {709, WDASE_CTL_BUTTON, 10, 144, 150, 28, u"Load Table..."},
    {710, WDASE_CTL_BUTTON, 170, 144, 150, 28, u"Verify..."},
    {711, WDASE_CTL_BUTTON, 330, 144, 150, 28, u"Export Table..."},
};
// The button row ends at 144 + 28 = 172, which leaves 12 pixels.
const WdaseResDialog kDialog14 = {14, u"Bulk", 500, 184, kDialog14Controls, sizeof kDialog14Controls / sizeof kDialog14Controls[0]};

// A file row splits the usual 250 pixels: the field runs from 230 to 420, then a gap of 5, then a
// "..." button from 425 to 480, flush with the full-width fields. Each such button has the id
// after its field's, as with 714 and 715. Button 2 reads "Close" here and "Cancel" on the logon
// page, under one id.
const WdaseResControl kDialog15Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Table name:"},
    {716, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Data file:"},
    {714, WDASE_CTL_EDIT, 230, 44, 190, 26, u""},
    {715, WDASE_CTL_BUTTON, 425, 44, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Configuration file:"},
    {717, WDASE_CTL_EDIT, 230, 76, 190, 26, u""},
    {718, WDASE_CTL_BUTTON, 425, 76, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Log file:"},
    {725, WDASE_CTL_EDIT, 230, 108, 190, 26, u""},
    {726, WDASE_CTL_BUTTON, 425, 108, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Discard file:"},
    {727, WDASE_CTL_EDIT, 230, 140, 190, 26, u""},
    {728, WDASE_CTL_BUTTON, 425, 140, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 176, 210, 22, u"Error tolerance:"},
    {721, WDASE_CTL_EDIT, 230, 172, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 208, 210, 22, u"Warning tolerance:"},
    {722, WDASE_CTL_EDIT, 230, 204, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 240, 210, 22, u"Load start:"},
    {723, WDASE_CTL_EDIT, 230, 236, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 272, 210, 22, u"Load count:"},
    {724, WDASE_CTL_EDIT, 230, 268, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 304, 210, 22, u"Read buffer size:"},
    {713, WDASE_CTL_EDIT, 230, 300, 250, 26, u""},
    {709, WDASE_CTL_BUTTON, 10, 332, 140, 28, u"Load Table"},
    {2, WDASE_CTL_BUTTON, 160, 332, 140, 28, u"Close"},
    {9, WDASE_CTL_BUTTON, 310, 332, 140, 28, u"Help"},
};
// The buttons end at 332 + 28 = 360, which leaves 20 pixels, as on the logon page.
const WdaseResDialog kDialog15 = {15, u"Load Table", 500, 380, kDialog15Controls, sizeof kDialog15Controls / sizeof kDialog15Controls[0]};

// Table name and configuration file keep the ids they have on page 15 (716, 717 and 718), so both
// pages can be read by the same ids.
const WdaseResControl kDialog16Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Table name:"},
    {716, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Configuration file:"},
    {717, WDASE_CTL_EDIT, 230, 44, 190, 26, u""},
    {718, WDASE_CTL_BUTTON, 425, 44, 55, 26, u"..."},
    {710, WDASE_CTL_BUTTON, 10, 76, 140, 28, u"Verify"},
    {2, WDASE_CTL_BUTTON, 160, 76, 140, 28, u"Close"},
    {9, WDASE_CTL_BUTTON, 310, 76, 140, 28, u"Help"},
};
// The buttons end at 76 + 28 = 104, again with 20 pixels below.
const WdaseResDialog kDialog16 = {16, u"Verify", 500, 124, kDialog16Controls, sizeof kDialog16Controls / sizeof kDialog16Controls[0]};

// The fields shared with page 15 keep their ids, among them 714 for the data file and 725 for the
// log file. The code page list, 719, has no counterpart there.
const WdaseResControl kDialog17Controls[] = {
    {0, WDASE_CTL_LABEL, 10, 16, 210, 22, u"Table name:"},
    {716, WDASE_CTL_EDIT, 230, 12, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 48, 210, 22, u"Data file:"},
    {714, WDASE_CTL_EDIT, 230, 44, 190, 26, u""},
    {715, WDASE_CTL_BUTTON, 425, 44, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 80, 210, 22, u"Log file:"},
    {725, WDASE_CTL_EDIT, 230, 76, 190, 26, u""},
    {726, WDASE_CTL_BUTTON, 425, 76, 55, 26, u"..."},
    {0, WDASE_CTL_LABEL, 10, 112, 210, 22, u"Code page:"},
    {719, WDASE_CTL_LIST, 230, 108, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 144, 210, 22, u"Error tolerance:"},
    {721, WDASE_CTL_EDIT, 230, 140, 250, 26, u""},
    {0, WDASE_CTL_LABEL, 10, 176, 210, 22, u"Warning tolerance:"},
    {722, WDASE_CTL_EDIT, 230, 172, 250, 26, u""},
    {711, WDASE_CTL_BUTTON, 10, 204, 140, 28, u"Export Table"},
    {2, WDASE_CTL_BUTTON, 160, 204, 140, 28, u"Close"},
    {9, WDASE_CTL_BUTTON, 310, 204, 140, 28, u"Help"},
};
// The title matches the text of button 711, but the two are separate strings and have to be
// changed together.
const WdaseResDialog kDialog17 = {17, u"Export Table", 500, 252, kDialog17Controls, sizeof kDialog17Controls / sizeof kDialog17Controls[0]};

// Page numbers have gaps (5 is followed by 8, then 10, then 12), so a number must not be used as
// an index into this array. A page left out of the list cannot be found by wdaseResDialog.
const WdaseResDialog* const kDialogs[] = {
    &kDialog1, &kDialog2, &kDialog3, &kDialog4, &kDialog5, &kDialog8, &kDialog10, &kDialog12, &kDialog13, &kDialog14, &kDialog15, &kDialog16, &kDialog17,
};

} // namespace

// Returns the page with the given number, or null when there is none: 8 passes five entries and
// returns the sixth, while 6 runs through the list and gives null. The result points to constant
// static data, so the caller must not free it, and it stays valid as long as the library is
// loaded. C linkage keeps the exported name unmangled, so it can be looked up by its plain name.
extern "C" RES_EXPORT const WdaseResDialog* wdaseResDialog(unsigned id)
{
    for (const WdaseResDialog* d : kDialogs)
        if (d->id == id)
            return d;
    return nullptr;
}
