/*
 * Lays out the option controls from template coordinates and moves their values between the
 * widgets and the page. ShowValues fills the widgets from the page, Controls gathers them again,
 * and accept offers them to the page, closing only when nothing is refused. Edits and radios are
 * registered under their numeric control ids, which lets a refusal be traced to its edit.
 * Direction and cipher clicks go to the page at once, while the counts, the bytes and the
 * authentication choice wait for OK.
 */
#include "pages/options_dialog.hpp"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "widgets/message_box.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

namespace {

constexpr int kByteWidth = 18;  // a byte's edit, in dialog units
// Wider than kByteWidth by 2 units, which is the gap between neighbouring bytes; kRowStep leaves
// the same gap below the edits, which are 12 high.
constexpr int kByteStep = 20;
constexpr int kRowStep = 14;

int Id(OptionsControl control) { return static_cast<int>(control); }

}  // namespace

OptionsDialog::OptionsDialog(COptionsPage& page, QWidget* parent) : QDialog(parent), page_(page) {
  setObjectName(QStringLiteral("optionsPage"));
  setWindowTitle(QString::fromLatin1(COptionsPage::kCaption));
  auto* column = new QVBoxLayout(this);
  auto* body = new QWidget(this);
  auto* layout = new TemplateLayout(body, QSize(427, 186));
  column->addWidget(body);

  // A radio's group id is its place in this list: None 0, Encode 1, Decode 2. The click handler
  // below compares these with the page's direction constants, so reordering the list would change
  // what a click means.
  direction_ = AddRadioGroup(layout, "Encode/Decode", QRect(7, 7, 80, 52),
                             {{OptionsControl::DirectionNone, "None"},
                              {OptionsControl::DirectionEncode, "Encode"},
                              {OptionsControl::DirectionDecode, "Decode"}});
  cipher_ = AddRadioGroup(layout, "CBC Algorithm", QRect(7, 64, 80, 40),
                          {{OptionsControl::CipherDes, "DES"}, {OptionsControl::Cipher3Des, "3DES"}});
  auth_ = AddRadioGroup(
      layout, "Authentication", QRect(7, 109, 80, 52),
      {{OptionsControl::AuthNone, "None"}, {OptionsControl::AuthMd5, "MD5"}, {OptionsControl::AuthSha1, "SHA1"}});

  AddEdit(layout, Id(OptionsControl::Packets), QRect(7, 168, 36, 12));
  layout->Add(new QLabel(QStringLiteral("packets"), body), QRect(46, 170, 40, 8));
  AddEdit(layout, Id(OptionsControl::Fragments), QRect(95, 168, 36, 12));
  layout->Add(new QLabel(QStringLiteral("fragments"), body), QRect(134, 170, 40, 8));

  // Byte 0 of each key is the left edit of its first row; the bytes run left to right,
  // then row by row.
  layout->Add(new QLabel(QStringLiteral("Initial Vector"), body), QRect(95, 7, 120, 8));
  // Byte 7 starts at 95 + 7 * 20 = 235 and ends at 253, just left of the authentication key column
  // at 262.
  for (int i = 0; i < 8; ++i) AddEdit(layout, IvControlId(i), QRect(95 + i * kByteStep, 17, kByteWidth, 12));
  layout->Add(new QLabel(QStringLiteral("Encryption Key"), body), QRect(95, 38, 120, 8));
  // The 24 bytes form three rows of eight. Byte 13 is column 5 of row 1, at x 95 + 100 = 195 and y
  // 48 + 14 = 62. The ids count up from Key0, so that run of control ids must stay unbroken.
  for (int k = 0; k < 24; ++k) {
    AddEdit(layout, Id(OptionsControl::Key0) + k,
            QRect(95 + (k % 8) * kByteStep, 48 + (k / 8) * kRowStep, kByteWidth, 12));
  }
  layout->Add(new QLabel(QStringLiteral("Authentication Key"), body), QRect(262, 7, 120, 8));
  // Eight rows of eight: byte 63 lands at x 262 + 140 = 402 and y 17 + 98 = 115, so its right edge
  // at 420 still fits the template width of 427.
  for (int j = 0; j < 64; ++j) {
    AddEdit(layout, Id(OptionsControl::AuthKey0) + j,
            QRect(262 + (j % 8) * kByteStep, 17 + (j / 8) * kRowStep, kByteWidth, 12));
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The idClicked signal is sent for user clicks and not for setChecked, so ShowValues can set the
  // radios without triggering the page's handlers. The cipher group is refreshed afterwards
  // because its state is read back from the page.
  connect(direction_, &QButtonGroup::idClicked, this, [this](int direction) {
    if (direction == COptionsPage::kDirectionNone) page_.OnDirectionNone();
    if (direction == COptionsPage::kDirectionEncode) page_.OnDirectionEncode();
    if (direction == COptionsPage::kDirectionDecode) page_.OnDirectionDecode();
    ShowCipherState();
  });
  connect(cipher_, &QButtonGroup::idClicked, this, [this](int cipher) {
    page_.OnCipherClicked(cipher);
    ShowCipherState();
  });
}

// Creates the edit on the layout's widget and records it under its control id, the key that
// ShowValues, Controls and accept all look it up by.
QLineEdit* OptionsDialog::AddEdit(TemplateLayout* layout, int controlId, QRect units) {
  auto* e = new QLineEdit(layout->parentWidget());
  e->setObjectName(QStringLiteral("edit%1").arg(controlId));
  e->setAlignment(Qt::AlignRight);
  e->setMaxLength(11);
  layout->Add(e, units);
  edits_.insert(controlId, e);
  return e;
}

// The box and the radios are siblings on the same body, not parent and child, so all coordinates
// stay in template units. Radios sharing a parent would exclude one another across all three
// groups; the QButtonGroup limits that to one group.
QButtonGroup* OptionsDialog::AddRadioGroup(TemplateLayout* layout, const char* title, QRect units,
                                           std::initializer_list<std::pair<OptionsControl, const char*>> buttons) {
  QWidget* body = layout->parentWidget();
  auto* box = new QGroupBox(QString::fromLatin1(title), body);
  layout->Add(box, units);
  // Puts the frame beneath its siblings so that it cannot cover the radios or take their clicks.
  box->lower();
  auto* group = new QButtonGroup(this);
  int value = 0;
  // The first radio sits 12 units below the top of the box. For the direction box at y 7 the rows
  // are at 19, 31 and 43, and the last ends at 53, inside the box's bottom edge of 59.
  int y = units.y() + 12;
  for (const auto& [id, text] : buttons) {
    auto* radio = new QRadioButton(QString::fromLatin1(text), body);
    radio->setObjectName(QStringLiteral("radio%1").arg(Id(id)));
    layout->Add(radio, QRect(units.x() + 8, y, units.width() - 12, 10));
    group->addButton(radio, value++);  // the value the page gives the choice: its place in the group
    radios_.insert(Id(id), radio);
    y += 12;
  }
  return group;
}

// Passing false to DoDataExchange makes the page fill the struct. The direction and authentication
// values must be ids present in their groups, since the buttons found are used directly; the
// cipher is left to ShowCipherState.
void OptionsDialog::ShowValues() {
  OptionsPageControls controls;
  page_.DoDataExchange(controls, false);
  edits_[Id(OptionsControl::Packets)]->setText(ToQString(controls.packets));
  edits_[Id(OptionsControl::Fragments)]->setText(ToQString(controls.fragments));
  for (int i = 0; i < 8; ++i) edits_[IvControlId(i)]->setText(ToQString(controls.iv[static_cast<std::size_t>(i)]));
  for (int k = 0; k < 24; ++k)
    edits_[Id(OptionsControl::Key0) + k]->setText(ToQString(controls.key[static_cast<std::size_t>(k)]));
  for (int j = 0; j < 64; ++j)
    edits_[Id(OptionsControl::AuthKey0) + j]->setText(ToQString(controls.authKey[static_cast<std::size_t>(j)]));
  direction_->button(controls.direction)->setChecked(true);
  auth_->button(controls.auth)->setChecked(true);
  ShowCipherState();
}

void OptionsDialog::ShowCipherState() {
  // Checking one button unchecks the other, as the group is exclusive. An m_cipher with no
  // matching button leaves the choice as it is.
  if (QAbstractButton* chosen = cipher_->button(page_.m_cipher)) chosen->setChecked(true);
  // While the direction is None the cipher does not apply and its choice is frozen.
  for (QAbstractButton* button : cipher_->buttons()) button->setEnabled(!page_.cipherButtonsPushed());
}

// Reads every edit as raw text and leaves parsing and range checks to the page. A group with
// nothing checked gives -1.
OptionsPageControls OptionsDialog::Controls() const {
  OptionsPageControls controls;
  controls.packets = ToStdString(edits_[Id(OptionsControl::Packets)]->text());
  controls.fragments = ToStdString(edits_[Id(OptionsControl::Fragments)]->text());
  for (int i = 0; i < 8; ++i) controls.iv[static_cast<std::size_t>(i)] = ToStdString(edits_[IvControlId(i)]->text());
  for (int k = 0; k < 24; ++k)
    controls.key[static_cast<std::size_t>(k)] = ToStdString(edits_[Id(OptionsControl::Key0) + k]->text());
  for (int j = 0; j < 64; ++j)
    controls.authKey[static_cast<std::size_t>(j)] = ToStdString(edits_[Id(OptionsControl::AuthKey0) + j]->text());
  controls.direction = direction_->checkedId();
  controls.cipher = cipher_->checkedId();
  controls.auth = auth_->checkedId();
  return controls;
}

void OptionsDialog::accept() {
  OptionsPageControls controls = Controls();
  // With true the page takes the values, and a result that tests true means an entry was refused.
  // Returning before QDialog::accept then keeps the dialog open with everything typed intact.
  if (auto refused = page_.DoDataExchange(controls, true)) {
    ShowMessageBox(this, windowTitle(), ToQString(refused->message));
    // A control id that has no edit yields null, and then only the message is shown. Selecting the
    // text lets the next keystroke replace the refused entry.
    if (QLineEdit* e = edits_.value(refused->controlId)) {
      e->setFocus();
      e->selectAll();
    }
    return;
  }
  QDialog::accept();
}

}  // namespace hx::diag::ui
