// The about box: the picture, the program's full version and the legal notice.
#ifndef QUILLARET_GUI_ABOUTDIALOG_H
#define QUILLARET_GUI_ABOUTDIALOG_H

#include <QDialog>

namespace Ui {
class AboutDialog;
}
class ClientModel;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    /** Shows the model's full version; with null the placeholder stays. */
    void setModel(ClientModel* model);

private:
    Ui::AboutDialog* ui;

private Q_SLOTS:
    void on_buttonBox_accepted();
};

#endif
