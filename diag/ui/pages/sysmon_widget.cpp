/*
 * Shows the counters held in monitor_ as chart lines, list rows and a status text. The first
 * showing starts a sampler, whose callback queues each sample to the page's thread; there OnSample
 * passes it to monitor_, redraws and emits sampled. Adding and removing counters also change
 * monitor_ first and then call Redraw, which derives the whole display from it. Entry i of
 * charted(), lines_ and the list stand for the same counter, so these must be brought back in step
 * before an index is used again.
 */
#include "pages/sysmon_widget.hpp"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <array>
#include <cmath>

#include "pages/add_counters_dialog.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/single_window.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

namespace {

// The colours of the charted counters, in the order they are added.
const std::array<QColor, 8> kLineColours = {
    QColor(0xd0, 0x10, 0x10), QColor(0x10, 0x90, 0x20), QColor(0x10, 0x30, 0xd0), QColor(0xc0, 0x80, 0x00),
    QColor(0x90, 0x10, 0xa0), QColor(0x00, 0x90, 0x90), QColor(0x60, 0x60, 0x60), QColor(0xe0, 0x40, 0x90)};

// Colours repeat after eight counters: index 8 gets the red of index 0 again.
QColor LineColour(int index) { return kLineColours[static_cast<std::size_t>(index) % kLineColours.size()]; }

// 1, 2 or 5 times a power of ten, at least `value` (and at least 10).
double NiceCeiling(double value) {
  // Written as a negation so that NaN also gives 10; it keeps zero and negative values away from
  // log10 as well.
  if (!(value > 10)) return 10;
  // For 37, log10 is about 1.57, so power is 10; the steps try 10 and 20 and stop at 50. For 730,
  // power is 100 and the result 1000.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  // The last step normally returns, since value is below ten times power; this covers rounding in
  // log10 or pow.
  return 10 * power;
}

QIcon Swatch(const QColor& colour) {
  QPixmap pixmap(16, 4);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

// Dashes keep a missing value apart from a measured zero, which reads "0.000".
QString ValueText(const std::optional<double>& value) {
  return value ? QString::number(*value, 'f', 3) : QStringLiteral("-----");
}

}  // namespace

SysmonWidget::SysmonWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sysmonPage"));
  auto* layout = new TemplateLayout(this, QSize(338, 205));
  // The control: one frame filling the page.
  auto* control = new QFrame(this);
  control->setObjectName(QStringLiteral("systemMonitor"));
  control->setFrameShape(QFrame::StyledPanel);
  layout->Add(control, QRect(7, 7, 324, 191), kGrow);
  auto* column = new QVBoxLayout(control);
  column->setContentsMargins(4, 4, 4, 4);

  auto* tools = new QHBoxLayout;
  add_ = new QPushButton(QStringLiteral("Add Counters..."), control);
  remove_ = new QPushButton(QStringLiteral("Remove"), control);
  // In a dialog, push buttons are auto-default and would react to Enter.
  add_->setAutoDefault(false);
  remove_->setAutoDefault(false);
  remove_->setEnabled(false);
  tools->addWidget(add_);
  tools->addWidget(remove_);
  tools->addStretch(1);
  column->addLayout(tools);
  // A problem's whole text, wrapped, on a line of its own.
  status_ = new QLabel(control);
  status_->setObjectName(QStringLiteral("monitorStatus"));
  status_->setWordWrap(true);
  column->addWidget(status_);

  chart_ = new QChart;
  chart_->legend()->hide();
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(0);
  timeAxis_ = new QValueAxis(chart_);
  timeAxis_->setRange(0, SystemMonitor::kWindowSeconds);
  timeAxis_->setLabelFormat(QStringLiteral("%d s"));
  timeAxis_->setTickCount(6);
  valueAxis_ = new QValueAxis(chart_);
  valueAxis_->setRange(0, 100);
  valueAxis_->setLabelFormat(QStringLiteral("%g"));
  valueAxis_->setTickCount(6);
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  // The view takes ownership of the chart, and the chart owns its axes and the series added to it.
  view_ = new QChartView(chart_, control);
  view_->setRenderHint(QPainter::Antialiasing);
  column->addWidget(view_, 1);

  list_ = new QTreeWidget(control);
  list_->setObjectName(QStringLiteral("counterList"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels(
      {QStringLiteral("Counter"), QStringLiteral("Instance"), QStringLiteral("Object"), QStringLiteral("Last")});
  list_->setMaximumHeight(list_->fontMetrics().lineSpacing() * 6);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  column->addWidget(list_);

  connect(add_, &QPushButton::clicked, this, [this] { OpenAddCounters(); });
  connect(remove_, &QPushButton::clicked, this, &SysmonWidget::RemoveChosenCounter);
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });
  // Comes last because it uses the chart, axes, list and label created above.
  Redraw();
}

// Ends the sampler while the widget is still whole, because its callback uses this.
SysmonWidget::~SysmonWidget() { sampler_.reset(); }

void SysmonWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartSampling();
}

void SysmonWidget::StartSampling() {
  // Every showing gets here, but one sampler serves the widget's lifetime; hiding the page does
  // not end it.
  if (sampler_) return;
  sampler_ = std::make_unique<CounterSampler>(std::chrono::milliseconds(kSamplePeriodMs), [this](CounterSample sample) {
    // From the sampling thread to this page's; dropped if the page is gone.
    QMetaObject::invokeMethod(
        this, [this, sample = std::move(sample)] { OnSample(sample); }, Qt::QueuedConnection);
  });
}

// The signal comes last, so slots connected directly see the model and the chart with this sample
// in them.
void SysmonWidget::OnSample(const CounterSample& sample) {
  monitor_.OnSample(sample);
  Redraw();
  Q_EMIT sampled();
}

AddCountersDialog* SysmonWidget::OpenAddCounters() {
  return ShowSingleWindow<AddCountersDialog>(addDialog_, [this] {
    auto* dialog = new AddCountersDialog(monitor_, this);
    // Connected where the dialog is created, so raising one that is already open adds no second
    // connection.
    connect(dialog, &AddCountersDialog::countersChosen, this, &SysmonWidget::AddCounters);
    return dialog;
  });
}

void SysmonWidget::AddCounters(const std::vector<CounterId>& ids) {
  for (const CounterId& id : ids) monitor_.Add(id);
  Redraw();
}

void SysmonWidget::RemoveChosenCounter() {
  const auto chosen = list_->selectedItems();
  if (chosen.isEmpty()) return;
  // The row number serves as the counter's index, which holds only while rows stay unsorted in
  // charted() order. It is read before Redraw, which clears the list.
  monitor_.Remove(static_cast<std::size_t>(list_->indexOfTopLevelItem(chosen.first())));
  Redraw();
}

QLineSeries* SysmonWidget::AddLine(std::size_t index) {
  auto* line = new QLineSeries;
  line->setName(ToQString(monitor_.charted()[index].id.Path()));
  line->setPen(QPen(LineColour(static_cast<int>(index)), 2));
  // The series must be on the chart before its axes can be attached. The caller records the line
  // in lines_.
  chart_->addSeries(line);
  line->attachAxis(timeAxis_);
  line->attachAxis(valueAxis_);
  return line;
}

// Rebuilds rows and lines only when the number of counters changes, so an ordinary sample keeps
// the list's selection. An equal number is taken to mean the same counters, so an add and a remove
// each need their own Redraw.
void SysmonWidget::Redraw() {
  const auto& charted = monitor_.charted();
  // Lines and one list row per charted counter, in the order they were added.
  if (lines_.size() != static_cast<qsizetype>(charted.size())) {
    for (const auto& lines : lines_) {
      for (QLineSeries* line : lines) {
        // removeSeries hands ownership back to the caller, hence the delete.
        chart_->removeSeries(line);
        delete line;
      }
    }
    lines_.clear();
    list_->clear();
    for (std::size_t i = 0; i < charted.size(); ++i) {
      // Colours follow the current index: after the first of three counters is removed, the second
      // turns red.
      lines_.append({AddLine(i)});
      auto* row = new QTreeWidgetItem(list_, {ToQString(charted[i].id.counter), ToQString(charted[i].id.instance),
                                              ToQString(charted[i].id.object), QString()});
      row->setIcon(0, Swatch(LineColour(static_cast<int>(i))));
    }
  }
  double highest = 0;
  for (std::size_t i = 0; i < charted.size(); ++i) {
    QList<QLineSeries*>& lines = lines_[static_cast<qsizetype>(i)];
    const auto stretches = charted[i].Stretches();
    // At least one line is kept, so a counter without values still has an entry. Going from one
    // stretch to two appends a line; going back drops the last, and the first takes the remaining
    // points.
    const auto wanted = std::max<qsizetype>(1, static_cast<qsizetype>(stretches.size()));
    while (lines.size() < wanted) lines.append(AddLine(i));
    while (lines.size() > wanted) {
      chart_->removeSeries(lines.back());
      delete lines.takeLast();
    }
    for (qsizetype s = 0; s < lines.size(); ++s) {
      QList<QPointF> points;
      if (s < static_cast<qsizetype>(stretches.size())) {
        for (const auto& [time, value] : stretches[static_cast<std::size_t>(s)]) {
          points.append(QPointF(time, value));
          highest = std::max(highest, value);
        }
      }
      // Each line gets its points afresh, in one update; a line without a stretch is emptied.
      lines[s]->replace(points);
    }
    list_->topLevelItem(static_cast<int>(i))->setText(3, ValueText(charted[i].last));
  }
  // Until a full window has passed the axis stays at its start, then it scrolls. With a window of
  // 100 s, a now of 30 shows 0 to 100 and a now of 130 shows 30 to 130.
  const double end = std::max(monitor_.now(), SystemMonitor::kWindowSeconds);
  timeAxis_->setRange(end - SystemMonitor::kWindowSeconds, end);
  // All counters share this scale, so a large one flattens the others; with no points it runs from
  // 0 to 10.
  valueAxis_->setRange(0, NiceCeiling(highest));

  // The first matching case wins, and of several problems just the first is shown. Requiring
  // sampled() avoids reporting missing counters before a sample has arrived.
  if (!monitor_.problems().empty()) {
    status_->setText(ToQString(monitor_.problems().front()));
  } else if (monitor_.silent()) {
    status_->setText(
        QStringLiteral("The boards' driver does not answer: its counters have no values until it is back"));
  } else if (monitor_.sampled() && monitor_.Objects().empty()) {
    status_->setText(QStringLiteral("No performance counters are registered (hxperf install registers the boards')"));
  } else {
    status_->clear();
  }
  status_->setVisible(!status_->text().isEmpty());  // no empty line above the chart
}

}  // namespace hx::diag::ui
