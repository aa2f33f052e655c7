/*
 * Builds each page as a single centred title through one shared helper; beyond that, the code only
 * checks payment URIs and tracks the chosen signature tab.
 */
#include "gui/pendingpages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/guiutil.h"
#include "gui/sendcoinsrecipient.h"

namespace {
void AddTitle(QWidget* page, const QString& title)
{
    // Constructing the layout with the page installs it there, and the label is the page's child,
    // so Qt frees both with the page.
    QVBoxLayout* layout = new QVBoxLayout(page);
    QLabel* label = new QLabel(title, page);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
}  // namespace

AddressBookPage::AddressBookPage(Mode /*mode*/, Tab tab, QWidget* parent) : QDialog(parent)
{
    AddTitle(this, tab == SendingAddressesTab ? tr("Address Book") : tr("Receiving addresses"));
}

SendCoinsDialog::SendCoinsDialog(QWidget* parent) : QDialog(parent)
{
    AddTitle(this, tr("Send Coins"));
}

// Returns the parser's verdict; the parsed recipient is local and ends with the call.
bool SendCoinsDialog::handlePaymentURI(const QString& uri)
{
    SendCoinsRecipient rv;
    return GUIUtil::parseCorvaneURI(uri, &rv);
}

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent) : QDialog(parent)
{
    AddTitle(this, tr("Signatures - Sign / Verify a Message"));
}

// Tab 0 is signing and tab 1 verifying. The choice is recorded even when fShow is false and the
// window's visibility is left alone.
void SignVerifyMessageDialog::showSignTab(bool fShow)
{
    nTab = 0;
    if (fShow) show();
}

void SignVerifyMessageDialog::showVerifyTab(bool fShow)
{
    nTab = 1;
    if (fShow) show();
}

TransactionView::TransactionView(QWidget* parent) : QWidget(parent)
{
    AddTitle(this, tr("Transactions"));
}

MiningPage::MiningPage(QWidget* parent) : QWidget(parent)
{
    AddTitle(this, tr("Mining"));
}
