#pragma once

#include <app/views/pages/PanelPages.h>

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace ferrotune {

class AppearanceProvider;
class SourceAddressField;
class SourceCredentialField;

// One stored connection as the management page lists it.
struct SourceListEntry {
    QString id;
    // The user's name, or the host (with ":port"), or a fixed fallback.
    QString title;
    QString endpoint;
    bool active = false;

    bool operator==(const SourceListEntry&) const = default;
};

// The page texts::sources::managementTitle() (250 x 132): the stored connections, each to activate,
// edit or delete, an add button, and one form for adding and editing. A
// passive view: it shows the entries it is given and reports decisions
// through its callbacks; the application sets it busy while an attempt runs
// and writes errors into its notice line. While busy every control but
// cancel is disabled and no page change but returnToList() happens.
// Main thread only.
class SourceManagementView : public SourceFormPageView {
    Q_OBJECT

public:
    static constexpr int pageWidth = 250;
    static constexpr int pageHeight = 132;

    struct Page {
        enum class Kind { list, adding, editing, deleting };
        Kind kind = Kind::list;
        QString id;

        bool operator==(const Page&) const = default;
        bool isForm() const { return kind == Kind::adding || kind == Kind::editing; }
    };

    explicit SourceManagementView(AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~SourceManagementView() override;

    bool handleKey(QEvent& event) override;
    void dismissFromPanel() override;

    // New entries; a deletion whose entry is gone returns to the list.
    void update(std::vector<SourceListEntry> entries);
    // Brings every subview into line with the page, the entries and the flags.
    void render();

    void beginAdd();
    void beginEditing(const QString& id, const QString& token);
    void requestDelete(const QString& id);
    void select(const QString& id);
    void returnToList();
    void submit();
    void clearFields();
    // The panel hides on a form: editing ends, the texts and the focused
    // field are kept.
    void suspendEditing();

    const Page& page() const { return page_; }
    const std::vector<SourceListEntry>& entries() const { return entries_; }
    bool isBusy = false;
    bool errorVisible = false;
    QString notice;
    QLineEdit* focusedField() const { return focusedField_; }

    std::function<void()> onDone;
    std::function<void(const QString& id)> onActivate;
    std::function<void(const QString& id)> onEdit;
    std::function<void(const QString& id)> onDelete;
    std::function<void(const std::optional<QString>& id, const QString& name, const QString& endpoint,
                       const QString& credential)>
        onSave;

    QLabel* headingLabel() const { return heading_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    SourceAddressField* nameField() const { return name_; }
    SourceAddressField* endpointField() const { return endpoint_; }
    SourceCredentialField* credentialField() const { return credential_; }
    QLabel* noticeLabel() const { return noticeLabel_; }
    QLabel* emptyLabel() const { return empty_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The rows' widgets, for the tests: the pick, pencil and minus buttons.
    struct RowWidgets {
        QPushButton* pick = nullptr;
        QPushButton* pencil = nullptr;
        QPushButton* minus = nullptr;
        QWidget* row = nullptr;
    };
    const std::vector<RowWidgets>& rows() const { return rows_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const SourceListEntry* entry(const QString& id) const;
    void rebuildRows();
    void layoutPage();
    void applyColors();
    void changePage(Page page);

    AppearanceProvider& appearance_;
    QLabel* heading_;
    QPushButton* add_;
    QPushButton* confirm_;
    QPushButton* cancel_;
    QWidget* inputGroup_;
    QWidget* separators_[2] = {nullptr, nullptr};
    QLabel* fieldLabels_[3];
    SourceAddressField* name_;
    SourceAddressField* endpoint_;
    SourceCredentialField* credential_;
    QLabel* noticeLabel_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* document_;
    std::vector<RowWidgets> rows_;
    Page page_;
    std::vector<SourceListEntry> entries_;
    QPointer<QLineEdit> focusedField_;
    std::optional<int> pendingScrollOffset_;
    std::optional<QString> revealRowID_;
};

} // namespace ferrotune
