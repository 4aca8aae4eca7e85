// The publisher's details shown in the info dialog. Every value here is a neutral placeholder: the
// publisher fills them in before a release. The addresses the studio links to (web site, help page,
// support mail) and the update server are not here: they are build settings that the shell hands
// over (makerLinks).
export const MAKER = {
  /** The publisher line of the "About" tab. */
  publisher: 'Lumavant',
  rights: '© Lumavant. All rights reserved.',
  legal: {
    company: '[Company name]',
    representedBy: '[Authorised representative]',
    address: '[Street and number, postcode and town, country]',
    contact: '[Contact address]',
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

/** The MCP set-up guide, a page of the maker's web site; empty when the build names no web site. */
export const mcpGuideUrl = (website: string) => (website ? `${website.replace(/\/+$/, '')}/mcp-setup` : '');

/** The mail link of a support address; empty for none. */
export const mailUrl = (address: string) => (address ? `mailto:${address}` : '');
