#pragma once
// TfrmMonitors: the layout chooser. It makes the viewer window, places it on
// the configured screen, applies the start settings (series mode, the mouse
// tool pressed, cine on a single panel) and offers the eight layouts.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <vector>

namespace korva {

class TkorMonitor;

class TfrmMonitors : public QWidget {
public:
    explicit TfrmMonitors(QWidget* parent = nullptr);
    ~TfrmMonitors() override;

    // The sum of visible panels over all viewer windows.
    int32_t GetTotPanels() const;
    // Highlights the chosen window and the layout it shows.
    void Aggiorna();
    const std::vector<TkorMonitor*>& Monitors() const { return FMonitors; }
    // Message 1024: select window index (when hidden and valid), then toggle visibility.
    void Toggle(int32_t index);
    QPushButton* FormatButton(int i) const { return btnFormato.at(static_cast<size_t>(i)); }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::vector<TkorMonitor*> FMonitors;
    std::vector<QPushButton*> btnMonitors;
    std::vector<QLabel*> lblMonitors;
    std::array<QPushButton*, 8> btnFormato{};
    int32_t idxMonitor = 0;
};

} // namespace korva
