// The publisher's details shown in the info dialog and the log viewer. Every value here is a
// neutral placeholder: the publisher fills them in before a release. The addresses use the
// reserved example domain, so nothing here reaches a real person or server.
export const MAKER = {
  /** The publisher line of the "About" tab. */
  publisher: 'Lumavant',
  rights: '© Lumavant. All rights reserved.',
  website: 'https://www.example.org/lumavant-studio',
  supportEmail: 'support@example.org',
  /** The host of the update check, as named in the privacy tab. */
  updateServer: 'updates.example.org',
  legal: {
    company: '[Company name]',
    representedBy: '[Authorised representative]',
    address: '[Street and number, postcode and town, country]',
    contact: 'support@example.org',
    register: '[Register court and number]',
    vatId: '[VAT identification number]',
  },
  /** The terms of use, each paragraph in both languages. */
  terms: [
    {
      de: { title: 'Geltungsbereich', text: '[Die Nutzungsbedingungen des Herausgebers stehen hier.]' },
      en: { title: 'Scope', text: '[The publisher’s terms of use go here.]' },
    },
    {
      de: { title: 'Haftung', text: '[Die Haftungsregelung des Herausgebers steht hier.]' },
      en: { title: 'Liability', text: '[The publisher’s liability terms go here.]' },
    },
  ],
} as const;

/** The trademark notice of the Art-Net protocol's owner. */
export const ART_NET_NOTICE = 'Art-Net™ Designed by and Copyright Artistic Licence Holdings Ltd.';
